"""The cells of the report's tables: a missing number shows as n/a or -."""


def number_cell(value, digits):
    return "n/a" if value is None else f"{value:.{digits}f}"


def seconds_cell(value):
    return number_cell(value, 3)


def megabytes_cell(kb):
    return "-" if kb is None else f"{kb * 1024 / 1e6:.1f}"


def ratio_cell(top, bottom, digits=3):
    """top / bottom; n/a when either is missing or the bottom is 0."""
    return f"{top / bottom:.{digits}f}" if top is not None and bottom else "n/a"
