"""A conversion started with a click on CONVERT in the real window (Xvfb, xdotool, screenshots
with ImageMagick's import), as a user does it: a key pressed while it runs asks whether to
abort it, with the stage still on the status line; N lets it finish with the output the
command line makes of the same job, Y leaves no file; Ctrl+C and Pause ask whether to exit
while it runs; a double click converts once; and the drawn arrow leaves the window with the
host pointer."""
import os
import shutil
import subprocess
import unittest

from e2e import CONVERT
from window import (BLACK, GREY, WHITE, YELLOW, Program, XServer, box_text_mismatches,
                    short_scratch, status_text, wait_for, window_missing)

MISSING = window_missing()
ABORT = "Abort This Conversion (Y/N)?"
EXIT = "Do you want to exit (Y/N)?"
# What the status line may say during this job (a 24-bit BMP to a dithered 256-colour GIF).
STAGES = {"Reading Input File", "Making Histogram", "Dithering", "Writing Output File", "Compressing Output Data"}
# Large enough that the run takes a good second or two here; the questions stop it meanwhile.
WIDTH, HEIGHT = 5000, 3750


def photo_like_bmp(path):
    from PIL import Image
    red = Image.radial_gradient("L").resize((WIDTH, HEIGHT))
    green = Image.linear_gradient("L").resize((HEIGHT, WIDTH)).rotate(90, expand=True)
    blue = Image.effect_noise((WIDTH, HEIGHT), 60)
    Image.merge("RGB", (red, green, blue)).save(path, "BMP")


@unittest.skipUnless(MISSING is None, MISSING)
class ConversionInTheWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pictures = short_scratch()
        cls.source = os.path.join(cls.pictures, "BIG.BMP")
        photo_like_bmp(cls.source)
        # The same job on the command line: what the screen's run must write.
        p = subprocess.run([CONVERT, "BIG.BMP", "REF.GIF", "bits", "8", "palette", "optimize", "dither"],
                           cwd=cls.pictures, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=300)
        assert p.returncode == 0, p.stderr
        with open(os.path.join(cls.pictures, "REF.GIF"), "rb") as f:
            cls.reference = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pictures, ignore_errors=True)

    def setUp(self):
        self.dir = short_scratch()
        os.link(self.source, os.path.join(self.dir, "BIG.BMP"))
        self.server = XServer()
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self):
        self.program = Program(self.dir, self.server)
        return self.program

    def selected(self, x, y, label):
        """A push button's label at (x, y) in the colour of the selected state."""
        return lambda s: s.text_mismatches(x + 4, y + 4, label, YELLOW, GREY) == 0

    def choose_the_job(self):
        """BIG.BMP in, BIG.GIF out, 256 colours (the optimised palette), dithered."""
        p = self.program
        p.click(20, 98)  # the input chooser's first file, after ".."
        self.assertTrue(p.wait_for_shot(lambda s: s.read_text(65, 214, 4, BLACK) == str(WIDTH)), "input not chosen")
        p.click(180, 98)  # the same name in the output chooser
        p.click(164, 244)  # GIF
        self.assertTrue(p.wait_for_shot(self.selected(160, 240, "GIF")), "GIF not selected")
        p.click(484, 114)  # " 256"
        self.assertTrue(p.wait_for_shot(self.selected(480, 110, " 256")), "256 not selected")
        p.click(484, 184)  # Dither
        self.assertTrue(p.wait_for_shot(self.selected(480, 180, "Dither")), "Dither not selected")

    def running(self, shot):
        return status_text(shot) in STAGES

    def idle(self, shot):
        """The run is over: status line gone, CONVERT released."""
        return status_text(shot) == "" and shot.count(420, 1, 539, 24, YELLOW) == 0

    def files(self):
        return sorted(os.listdir(self.dir))

    def convert_and_wait_until_it_runs(self):
        self.program.click(430, 10)
        self.assertTrue(self.program.wait_for_shot(self.running), "the run was not seen under way")

    def box(self, text, seconds=60):
        """The screenshot with the message box, or None."""
        return self.program.wait_for_shot(lambda s: box_text_mismatches(s, text) == 0, seconds)

    def assert_written_once(self):
        self.assertTrue(wait_for(lambda: "BIG.GIF" in self.files(), 120), "no BIG.GIF")
        self.assertTrue(self.program.wait_for_shot(self.idle), "the run did not end")
        with open(os.path.join(self.dir, "BIG.GIF"), "rb") as f:
            self.assertEqual(f.read(), self.reference)
        self.assertEqual(self.files(), ["BIG.BMP", "BIG.GIF"])  # no work file

    def leave(self):
        """A capital X leaves; the console got nothing but the bells of the boxes shown."""
        self.program.key("shift+x")
        status = self.program.process.wait(timeout=60)
        self.assertEqual(status, 0)
        return self.program.process.stdout.read()

    def test_a_key_mid_run_asks_to_abort_and_n_lets_it_finish(self):
        self.start()
        self.choose_the_job()
        self.convert_and_wait_until_it_runs()
        self.program.key("space")
        shot = self.box(ABORT)
        self.assertIsNotNone(shot, "no abort question during the run")
        self.assertIn(status_text(shot), STAGES)  # asked in the middle of a stage
        self.program.key("n")
        self.assert_written_once()
        self.assertEqual(self.leave(), b"\a")

    def test_a_key_mid_run_answered_y_leaves_no_output_and_no_work_file(self):
        self.start()
        self.choose_the_job()
        self.convert_and_wait_until_it_runs()
        self.program.key("a")
        self.assertIsNotNone(self.box(ABORT), "no abort question during the run")
        self.program.key("y")
        self.assertTrue(self.program.wait_for_shot(self.idle), "the run did not end")
        self.assertEqual(self.files(), ["BIG.BMP"])
        self.assertEqual(self.leave(), b"\a")

    def test_ctrl_c_and_pause_mid_run_ask_whether_to_exit(self):
        for key, answer in [("ctrl+c", "n"), ("Pause", "y")]:
            with self.subTest(key=key):
                if self.program:
                    self.program.stop()
                for name in self.files():
                    if name != "BIG.BMP":
                        os.remove(os.path.join(self.dir, name))
                self.start()
                self.choose_the_job()
                self.convert_and_wait_until_it_runs()
                self.program.key(key)
                shot = self.box(EXIT)
                self.assertIsNotNone(shot, "no exit question during the run")
                self.assertIn(status_text(shot), STAGES)
                self.program.key(answer)
                if answer == "n":
                    self.assert_written_once()
                    self.assertEqual(self.leave(), b"\a")
                else:
                    # Y ends the program at once, and the unfinished run leaves nothing behind.
                    self.assertEqual(self.program.process.wait(timeout=60), 1)
                    self.assertEqual(self.files(), ["BIG.BMP"])

    def test_a_double_click_on_convert_converts_once(self):
        self.start()
        self.choose_the_job()
        p = self.program
        p.xdotool("mousemove", "--window", p.window, *p.point(430, 10), "click", "--repeat", "2", "--delay", "120", "1",
                  "mousemove", "--window", p.window, *p.point(632, 470))
        self.assert_written_once()
        # A second run would now ask to overwrite BIG.GIF, and the X would answer it; no box
        # was ever shown, so not a bell on the console.
        self.assertEqual(self.leave(), b"")

    def test_the_arrow_is_left_out_while_the_pointer_is_outside_the_window(self):
        p = self.start()
        corner = (500, 436, 639, 479)  # plain white form at the bottom right

        def white_pixels(shot):
            return shot.count(*corner, WHITE)
        size = (corner[2] - corner[0] + 1) * (corner[3] - corner[1] + 1)
        p.move(600, 450)
        self.assertTrue(p.wait_for_shot(lambda s: white_pixels(s) < size and s.at(600, 450) == BLACK),
                        "no arrow where the pointer is")
        # Out of the window, past its bottom-right corner on the 1920x1080 screen.
        p.xdotool("mousemove", "1919", "1079")
        self.assertTrue(p.wait_for_shot(lambda s: white_pixels(s) == size), "the arrow stayed in the window")
        shot = p.shot()
        self.assertEqual(shot.count(639, 0, 639, 479, WHITE), 480)  # nor on the window's edges
        self.assertEqual(shot.count(0, 479, 639, 479, WHITE), 640)
        p.move(600, 450)
        self.assertTrue(p.wait_for_shot(lambda s: s.at(600, 450) == BLACK), "no arrow after coming back")
        self.assertEqual(self.leave(), b"")


if __name__ == "__main__":
    unittest.main()
