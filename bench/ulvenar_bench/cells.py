"""What the report's tables show of measured commands: their cells, a missing
number as n/a or -, and their command lines below."""


def number_cell(value, digits):
    return "n/a" if value is None else f"{value:.{digits}f}"


def seconds_cell(value):
    return number_cell(value, 3)


def megabytes_cell(kb):
    return "-" if kb is None else f"{kb * 1024 / 1e6:.1f}"


def ratio_cell(top, bottom, digits=3):
    """top / bottom; n/a when either is missing or the bottom is 0."""
    return f"{top / bottom:.{digits}f}" if top is not None and bottom else "n/a"


def command_lines(records):
    """Under a table: every command's full line, then why each n/a one is."""
    return ([f"- {record.label}: `{record.line}`" for record in records]
            + [f"- {record.label} is n/a: {record.state}" for record in records if not record.ok])
