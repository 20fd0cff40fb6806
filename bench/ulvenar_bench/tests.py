"""Tests of the benchmark program's own arithmetic and parsing, with no tools beyond
sh and /usr/bin/time (stand-in scripts play our programs):
    python3 -m unittest discover -t bench -s bench/ulvenar_bench -p tests.py
"""
import subprocess
import tempfile
import unittest
import xml.dom.minidom
from pathlib import Path

from ulvenar_bench import goals as g
from ulvenar_bench import verdicts as v
from ulvenar_bench.batch import clock_seconds
from ulvenar_bench.chart import Bar, Group, Marker, render, timed_group
from ulvenar_bench.checks import png_size_around
from ulvenar_bench.runner import probe_shell, row_memory, run_reported, slots_reported
from ulvenar_bench.formats import OutputFormat, heading, parse_format_table, title
from ulvenar_bench.measure import Timing, probe
from ulvenar_bench import moments as m
from ulvenar_bench.record import OK, Measured
from ulvenar_bench.rounds import Rounds, ratio_table
from ulvenar_bench.run import set_up
from ulvenar_bench.selection import conversion_formats, parse_only, writer_benches
from ulvenar_bench.settings import BenchError, Settings
from ulvenar_bench.writers import WRITER_BENCHES
from ulvenar_bench.throughput_batches import floor_line

LISTED = ("0\tjpeg\t.jpg\tJPEG/JPG\t0\n1\tgif\t.gif\tGIF\t0\n2\tbmp32\t.bmp\tBMP\t32\n4\ttiff\t.tiff\tTIFF\t0\n"
          "9\tnew\t.new\tNew one\t0\n")


def timing(median, failures=0):
    return Timing(median=median, mean=median, cpu=median / 2, failures=failures)


class FormatTableTest(unittest.TestCase):
    def test_reads_every_field_of_every_row(self):
        formats = parse_format_table(LISTED)
        self.assertEqual(formats[2], OutputFormat(2, "bmp32", ".bmp", "BMP", 32))
        self.assertEqual([f.index for f in formats], [0, 1, 2, 4, 9])

    def test_refuses_what_is_not_the_table(self):
        for name, text in (("empty", ""), ("four fields", "0\tjpeg\t.jpg\tJPEG\n"),
                           ("no index", "x\tjpeg\t.jpg\tJPEG\t0\n"), ("no bits", "0\tjpeg\t.jpg\tJPEG\tx\n")):
            with self.subTest(name), self.assertRaises(BenchError):
                parse_format_table(text)

    def test_report_names_come_from_the_labels_but_where_the_report_chooses(self):
        cases = (("jpeg", "JPEG/JPG", "JPEG"), ("gif", "GIF", "GIF"), ("bmp24", "BMP (24-bit)", "BMP 24 bits"),
                 ("bmp4", "BMP (4-bit)", "BMP 4 bits"), ("bmp32", "BMP", "BMP 32 bits"),
                 ("tiff", "TIFF", "TIFF, the decoder's file copied"), ("new", "New one", "New one"))
        for name, label, expected in cases:
            with self.subTest(name):
                self.assertEqual(title(OutputFormat(3, name, ".x", label)), expected)
        self.assertEqual(heading(OutputFormat(5, "bmp24", ".bmp", "BMP (24-bit)")), "BMP 24 bits (format 5)")

    def test_selection_follows_the_listed_formats(self):
        formats = parse_format_table(LISTED)
        chosen = parse_only("tiff,new,gif,load,jpeg", ["load"] + [f.name for f in formats])
        # Formats compared with other tools come first in the report's order, the others by index.
        self.assertEqual([f.name for f in conversion_formats(formats, chosen)], ["jpeg", "gif", "tiff", "new"])
        self.assertEqual([bench.key for bench, _ in writer_benches(formats, chosen)], ["load", "jpeg", "gif"])
        with self.assertRaises(BenchError):
            parse_only("jpeg,bmp99", ["load", "jpeg"])


class SetUpTest(unittest.TestCase):
    def test_names_and_folders_of_a_run(self):
        cases = (("everything", None, True, ["throughput"], None),
                 ("some", "tiff,throughput,load", True, ["throughput"], {"tiff", "throughput", "load"}),
                 ("no load", None, False, [], None))
        for name, only, load, also, chosen in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = Path(folder)
                settings = Settings(repo=root, build=root / "build", data=root / "data", imagemagick="convert")
                settings.bin.mkdir(parents=True)
                (root / "table").write_text(LISTED)
                stand_in(settings.bin, "ulvenar-writer", f"cat '{root / 'table'}'\n")
                (root / "bench").mkdir()
                (root / "bench" / "goal-notes.txt").write_text("png | ours / vips < 1 | zlib\n")
                run = set_up(settings, "test", only, runs=3, warmup=1, load=load, also=also,
                             results=root / "logs", plasma=False, raw=False, palettes=False)
                names = ["jpeg", "gif", "bmp32", "tiff", "new"]
                self.assertEqual(run.known, (["load"] if load else []) + names + also)
                self.assertEqual(run.chosen, chosen or set(run.known))
                self.assertEqual([f.name for f in run.formats], names)
                self.assertTrue(run.results.is_dir() and run.outputs.is_dir())
                self.assertEqual([note.text for note in run.notes], ["zlib"])
                with self.assertRaises(BenchError):
                    set_up(settings, "test", "jpeg,bmp99", load=load, plasma=False, raw=False, palettes=False)


class GoalTest(unittest.TestCase):
    def test_comparisons_at_the_limit(self):
        cases = (("<= at the limit", "<=", 1.0, True), ("< at the limit", "<", 1.0, False),
                 ("<= above", "<=", 1.0001, False), ("< below", "<", 0.9999, True))
        for name, comparison, ratio, holds in cases:
            with self.subTest(name):
                self.assertEqual(g.TimeGoal("ours", comparison, 1, "vips").holds(ratio), holds)

    def test_slots_budget_scales_picture_and_output_by_the_rows_at_once(self):
        self.assertEqual(g.SlotsBudget(2).bytes(1000, 300), 2 * 4300 + 40_000_000)
        self.assertEqual(g.SlotsBudget(1).bytes(1000, None), 4000 + 40_000_000)
        self.assertEqual(g.SlotsBudget(3).text(), "3 x (4 B/px + output) + 40 MB")

    def test_flat_means_no_more_than_one_row_above_the_few(self):
        self.assertEqual(g.flat_limit_kb(21000, 1024, 2048), 21006)
        self.assertEqual(g.flat_limit_kb(21000, 1024, None), 21004)

    def test_memory_budgets(self):
        pixels, output = 1000, 300
        self.assertEqual(g.BITMAP.bytes(pixels, output), 4000 + 40_000_000)
        self.assertEqual(g.BITMAP_AND_OUTPUT.bytes(pixels, output), 4300 + 40_000_000)
        self.assertEqual(g.BITMAP_AND_INDEX.bytes(pixels, output), 5000 + 40_000_000)
        self.assertEqual(g.BITMAP_AND_INDEX.text(), "4 B/px + 1 B/px + 40 MB")
        self.assertEqual(g.BITMAP_AND_OUTPUT.text(), "4 B/px + output + 40 MB")

    def test_every_writer_goal_names_commands_of_its_table(self):
        # The goals live apart from the commands: a renamed command must not leave a goal without its row.
        for bench in WRITER_BENCHES:
            with self.subTest(bench.key):
                names = {command.name for command in bench.commands}
                self.assertIn("ours", names)
                for goal in bench.goals.times:
                    self.assertLessEqual({goal.name, goal.reference}, names)
                for check in bench.checks:
                    self.assertLessEqual({check.name, check.other} - {"input"}, names)

    def test_notes_match_their_format_and_goal_only(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "notes.txt"
            path.write_text("# comment | x | y\npng | ours / vips < 1 | zlib\nconvert-* | slow | decoder\n")
            notes = v.read_goal_notes(path)
        self.assertEqual(v.note_lines(notes, "png", "ours / vips < 1"), ["  - zlib"])
        self.assertEqual(v.note_lines(notes, "png", "ours / vips <= 1"), [])
        self.assertEqual(v.note_lines(notes, "pngx", "ours / vips < 1"), [])
        self.assertEqual(v.note_lines(notes, "convert-bmp8", "slow"), ["  - decoder"])
        self.assertEqual(v.note_lines(notes, "bmp8", "slow"), [])


class RoundsTest(unittest.TestCase):
    def test_median_of_per_round_ratios_is_not_ratio_of_medians(self):
        rounds = Rounds(names=["a", "b"], timed=[{"a": timing(1.0), "b": timing(2.0)},
                                                  {"a": timing(4.0), "b": timing(2.0)},
                                                  {"a": timing(3.0), "b": timing(2.5)}])
        self.assertEqual(rounds.ratios("a", "b"), [0.5, 2.0, 1.2])
        self.assertAlmostEqual(rounds.median_ratio("a", "b"), 1.2)
        self.assertEqual(rounds.median("a"), 3.0)

    def test_ratios_to_a_weighted_sum_of_the_same_round(self):
        rounds = Rounds(names=["ours", "dcraw", "serial"],
                        timed=[{"ours": timing(3.0), "dcraw": timing(2.0), "serial": timing(2.0)},
                               {"ours": timing(4.0), "dcraw": timing(1.0), "serial": timing(5.0)},
                               {"ours": timing(9.0), "dcraw": timing(1.0, failures=1), "serial": timing(5.0)}])
        # (2 + 0.5 x 2) and (1 + 0.5 x 5); the round where dcraw failed counts for nothing.
        self.assertEqual(rounds.ratios_to("ours", {"dcraw": 1, "serial": 0.5}), [1.0, 4.0 / 3.5])
        self.assertEqual(rounds.ratios_to("ours", {"serial": 1}), [1.5, 0.8, 1.8])
        self.assertEqual(rounds.ratios("ours", "serial"), rounds.ratios_to("ours", {"serial": 1}))

    def test_round_goal_is_judged_on_the_median_of_the_round_ratios(self):
        rounds = Rounds(names=["ours", "floor"], timed=[{"ours": timing(1.0), "floor": timing(1.0)},
                                                        {"ours": timing(3.0), "floor": timing(1.0)},
                                                        {"ours": timing(1.1), "floor": timing(1.0)}])
        goal = g.RoundGoal("ours", (("floor", 1),), 1.15, "ours / floor <= 1.15")
        lines, verdict = v.round_goal_lines(goal, rounds, [], "throughput", "batch")
        self.assertEqual(verdict.verdict, v.PASS)
        self.assertTrue(verdict.measured.startswith("1.100"))
        self.assertTrue(lines[0].startswith("- PASS time: ours / floor <= 1.15: 1.100"))
        self.assertAlmostEqual(goal.limit_seconds(rounds), 1.15)
        strict = g.RoundGoal("ours", (("floor", 1),), 1.05, "ours / floor <= 1.05")
        self.assertEqual(v.round_goal_lines(strict, rounds, [], "throughput", "batch")[1].verdict, v.MISS)
        self.assertEqual(v.round_goal_lines(strict, None, [], "throughput", "batch")[1].verdict, v.NOT_MEASURED)

    def test_a_failed_round_takes_the_command_out(self):
        rounds = Rounds(names=["a", "b"], timed=[{"a": timing(1.0), "b": timing(2.0)},
                                                  {"a": timing(1.0, failures=1), "b": timing(2.0)}])
        self.assertIsNone(rounds.median("a"))
        self.assertEqual(rounds.ratios("a", "b"), [0.5])
        self.assertIn("| a | n/a | n/a | n/a | n/a |", ratio_table(rounds, "b"))
        self.assertIn("| b | 2.000 | 1.000 | 1.000 | 1.000 |", ratio_table(rounds, "b"))


class MomentsTest(unittest.TestCase):
    def test_first_output_ignores_hidden_files_and_own_clock_wins_over_the_wall(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "out"
            out.mkdir()
            (out / "stale.jpg").write_text("from an earlier run")
            # A hidden file first, a visible one after the script has waited for it to be seen as not counted.
            script = ('touch "$1/.x.part"; sleep 0.2; touch "$1/a.jpg"; sleep 0.2; '
                      'echo convert_to_summary_ms 123.5')
            timed = m.run_once(f"sh -c '{script}' sh {out}", out, Path(folder) / "said.log")
            self.assertFalse((out / "stale.jpg").exists())
            self.assertGreaterEqual(timed.first, 0.2)
            self.assertLess(timed.first, 0.4)
            self.assertEqual(timed.total, 0.1235)
            with self.assertRaises(BenchError):
                m.run_once("exit 3", out, Path(folder) / "said.log")

    def test_goals_are_judged_on_the_median_of_per_round_ratios(self):
        moments = m.Moments(names=["after", "alone"],
                            timed=[{"after": m.Timing(1.0, 5.0), "alone": m.Timing(1.0, 1.0)},
                                   {"after": m.Timing(3.0, 5.0), "alone": m.Timing(1.0, 1.0)},
                                   {"after": m.Timing(1.1, 5.0), "alone": m.Timing(1.0, 1.0)}])
        lines, every = m.tables(moments, [m.MomentGoal.parse("first:after/alone=1.2")])
        self.assertTrue(every)
        self.assertIn("| first: after/alone <= 1.2 | 1.000 | 3.000 | 1.100 | 1.100 | met |", lines)
        _, every = m.tables(moments, [m.MomentGoal.parse("total:after/alone=1.2")])
        self.assertFalse(every)
        # A round where no output came at all judges nothing.
        moments.timed[0]["after"] = m.Timing(None, 5.0)
        lines, every = m.tables(moments, [m.MomentGoal.parse("first:after/alone=9")])
        self.assertFalse(every)


class ParsingTest(unittest.TestCase):
    def test_png_around_a_stream_of_one_and_two_chunks(self):
        self.assertEqual(png_size_around(65535), 65535 + 45 + 12)
        self.assertEqual(png_size_around(65536), 65536 + 45 + 24)

    def test_runner_lines(self):
        log = ("   1 Converting \"IMG_0001.CR2\"... resident_kb 4768 peak_kb 4768\n"
               "  12 Converting \"IMG_0012.CR2\"... resident_kb 6076 peak_kb 9800\n"
               "peak_rss_kb self 10148 children 6392\ncpu_s self 0.081 children 0.046\n")
        self.assertEqual(run_reported(log, "peak_rss_kb"), (10148, 6392))
        self.assertEqual(run_reported(log, "cpu_s"), (0.081, 0.046))
        self.assertEqual(row_memory(log, 12), (6076, 9800))
        self.assertEqual(row_memory(log, 2), (None, None))

    def test_slots_line_of_the_runner(self):
        log = ("slots 2 by machine: 2 slot(s): cores allow 2, memory 63 (368 MiB a slot), temporary space 604 "
               "(130 MiB a slot), rows 4\n   1 Converting \"IMG_0001.CR2\"... resident_kb 4768 peak_kb 4768\n")
        self.assertEqual(slots_reported(log), (2, log.splitlines()[0]))
        self.assertEqual(slots_reported("slots 1 by --slots: 2 slot(s): cores allow 2\n")[0], 1)
        self.assertEqual(slots_reported("peak_rss_kb self 1 children 2\n"), (None, None))

    def test_clock_of_time_v(self):
        self.assertAlmostEqual(clock_seconds("1:02.50"), 62.5)
        self.assertAlmostEqual(clock_seconds("1:00:03"), 3603)


def stand_in(folder, name, script):
    """A shell script that stands in for a program."""
    path = Path(folder) / name
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)
    return path


@unittest.skipUnless(Path("/usr/bin/time").is_file(), "needs /usr/bin/time")
class ProbeTest(unittest.TestCase):
    def test_what_one_run_leaves_in_the_record(self):
        # A stale output from an earlier run must never be taken for this run's.
        cases = (("writes", "echo said; printf 12345 > \"$1\"\n", OK, 5, "said\n"),
                 ("fails", "echo half > \"$1\"; echo first >&2; echo 'last words' >&2; exit 3\n",
                  "exit status 3: last words", None, ""),
                 ("writes nothing", "exit 0\n", OK, None, ""))
        for name, script, state, size, log in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                program = stand_in(folder, "program", script)
                output = Path(folder) / "out.bin"
                output.write_text("an earlier run's output")
                record = probe(Measured("ours", "program", output=output), [program, output], Path(folder) / "log")
                self.assertEqual((record.state, record.output_bytes, record.log), (state, size, log))
                self.assertEqual(record.peak_kb is not None, record.ok)

    def test_a_runner_says_its_own_peak_its_rows_at_once_and_its_errors(self):
        runner = ('echo "slots 2 by machine: 2 slot(s): cores allow 2"; echo "[error] first"; '
                  'echo "[error] the last"; echo "peak_rss_kb self 900 children 700"; '
                  'printf ab > "$1/a.jpg"; printf abcd > "$1/b.jpg"; exit ${2:-0}\n')
        cases = (("two files", 2, "0", OK), ("one file missing", 3, "0", "wrote 2 outputs for 3 files"),
                 ("failed", 2, "1", "failed: [error] the last"))
        for name, count, status, state in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                out = Path(folder) / "out"
                out.mkdir()
                (out / "left from before.jpg").write_text("old")
                line = f"{stand_in(folder, 'runner', runner)} '{out}' {status}"
                record = Measured("ours", line)
                probe_shell(record, Path(folder) / "log", out, count)
                self.assertEqual(record.state, state)
                if record.ok:
                    self.assertEqual((record.peak_kb, record.decoder_kb, record.slots, record.output_bytes),
                                     (900, 700, 2, 4))
                    self.assertTrue(record.slots_line.startswith("slots 2 by machine"))


class FloorTest(unittest.TestCase):
    def test_every_file_is_copied_decoded_and_transcoded_and_the_scratch_left_empty(self):
        with tempfile.TemporaryDirectory(prefix="floor test ") as folder:
            root = Path(folder)
            settings = Settings(repo=root, build=root / "build", data=root / "data", imagemagick="convert")
            settings.bin.mkdir(parents=True)
            # Stand-ins: the decoder writes NAME.tiff beside NAME.cr2, the transcoder copies with its arguments.
            (settings.bin / "dcraw").write_text('#!/bin/sh\n[ "$1" = -T ] && cp "$2" "${2%.cr2}.tiff"\n')
            (settings.bin / "ulvenar-writer").write_text(
                '#!/bin/sh\nargs=""\nwhile [ $# -gt 3 ]; do args="$args $1"; shift; done\n'
                '{ echo "$args $1"; cat "$2"; } > "$3"\n')
            for program in ("dcraw", "ulvenar-writer"):
                (settings.bin / program).chmod(0o755)
            raws, scratch, out = root / "raw files", root / "scratch", root / "out"
            for place in (raws, scratch, out):
                place.mkdir()
            for number in (1, 2, 3):
                (raws / f"IMG_000{number}.CR2").write_text(f"raw {number}\n")
            pattern = f"'{raws}'/IMG_*.CR2"
            line = floor_line(settings, pattern, scratch, out, "png", ".png", png_workers=1)
            self.assertEqual(subprocess.run(["sh", "-c", line]).returncode, 0)
            self.assertEqual(sorted(path.name for path in out.iterdir()), ["IMG_0001.png", "IMG_0002.png",
                                                                           "IMG_0003.png"])
            self.assertEqual((out / "IMG_0002.png").read_text(), " --png-workers 1 png\nraw 2\n")
            self.assertEqual(list(scratch.iterdir()), [])

    def test_a_failed_file_fails_the_floor(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            settings = Settings(repo=root, build=root / "build", data=root / "data", imagemagick="convert")
            settings.bin.mkdir(parents=True)
            (settings.bin / "dcraw").write_text("#!/bin/sh\nexit 1\n")
            (settings.bin / "dcraw").chmod(0o755)
            (root / "IMG_0001.CR2").write_text("raw\n")
            line = floor_line(settings, f"'{root}'/IMG_*.CR2", root, root, "jpeg", ".jpg")
            self.assertNotEqual(subprocess.run(["sh", "-c", line], stderr=subprocess.DEVNULL).returncode, 0)
            self.assertEqual(sorted(path.name for path in root.iterdir()), ["IMG_0001.CR2", "build"])


class ChartTest(unittest.TestCase):
    def test_a_table_timed_in_rounds_marks_each_goal_at_its_limit(self):
        rounds = Rounds(names=["ours", "floor"], timed=[{"ours": timing(2.0), "floor": timing(2.0)},
                                                        {"ours": timing(3.0), "floor": timing(4.0)}])
        records = [Measured("ours", "a", kind="ours", median=2.5), Measured("floor", "b", "the floor", "floor")]
        verdict = v.Verdict("throughput", "batch", "goal", "1.0", v.PASS)
        group = timed_group("title", records, [(g.BATCH_FLOOR, "1.15 x floor", verdict)], rounds, [verdict])
        self.assertEqual(group.markers, [Marker("1.15 x floor", g.FLOOR_FACTOR * 3.0, v.PASS)])
        self.assertEqual(group.bars, [Bar("ours", 2.5, "ours"), Bar("the floor", None, "floor")])
        self.assertEqual(timed_group("title", records, [(g.BATCH_FLOOR, "x", verdict)], None, []).markers, [])

    def test_bars_goals_and_missing_values_in_well_formed_svg(self):
        groups = [Group("Batch <JPEG> & more", "s", bars=[Bar("ours", 2.0, "ours"), Bar("floor", 2.5, "floor"),
                                                          Bar("peer", None, "peer")],
                        markers=[Marker("1.15 x floor", 2.875, "PASS")], verdicts=["PASS", "MISS"]),
                  Group("Memory", "MB", bars=[Bar("ours", 120.0, "ours")], markers=[Marker("budget", 200.0)])]
        svg = render("title", groups)
        document = xml.dom.minidom.parseString(svg)
        texts = [node.firstChild.data for node in document.getElementsByTagName("text")]
        self.assertIn("Batch <JPEG> & more", texts)
        self.assertIn("n/a", texts)
        self.assertIn("goal: 1.15 x floor = 2.88 s PASS", texts)
        self.assertIn("1 met, 1 missed", texts)
        self.assertIn("120 MB", texts)
        # Each group on its own scale: the longest bar or goal takes the same share of the width.
        widths = [float(rect.getAttribute("width")) for rect in document.getElementsByTagName("rect")
                  if rect.getAttribute("fill") == "#2166ac" and rect.getAttribute("height") != "12"]
        self.assertAlmostEqual(widths[0] / widths[1], (2.0 / 2.875) / (120.0 / 200.0), places=3)


if __name__ == "__main__":
    unittest.main()
