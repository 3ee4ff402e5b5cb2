"""The web view's own texts in the real host: the sign-in form's validation messages are Spanish
whatever the system language, and the browser's constraint validation still stops the form; and
the streak line's emoji is drawn in colour.

    /usr/bin/python3 test_web_texts.py --velno BUILD/src/velno [WebTextsTest.test_x ...]

The expected texts come from WebKitGTK's own Spanish catalogue, read with gettext(1), so the test
follows Debian's translation. Locales other than C.UTF-8 are compiled with localedef into the
test's folder (LOCPATH), so the machine needs none generated.
"""

import argparse
import os
import re
import subprocess
import sys
import unittest

from desktop import Desktop, wait_until
from test_startup import WebDriver

VELNO = None
DOMAIN = "WebKitGTK-4.1"
WAIT = 30


def spanish(*msgid_and_plural):
    """The catalogue's Spanish for a message of WebKitGTK (ngettext when a plural is given)."""
    command = ["gettext", "-d", DOMAIN, msgid_and_plural[0]] if len(msgid_and_plural) == 1 else \
        ["ngettext", "-d", DOMAIN, *msgid_and_plural]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANGUAGE": "es", "LC_ALL": "C.UTF-8"}
    return subprocess.run(command, env=env, capture_output=True, text=True, check=True).stdout


class WebTextsTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.desktop.__enter__()
        self.addCleanup(self.desktop.close)

    def compiled_locale(self, name):
        """`name` ("es_ES.UTF-8") compiled into a folder of the test; the LOCPATH that holds it."""
        folder = os.path.join(self.desktop.dir, "locales")
        os.makedirs(folder, exist_ok=True)
        source, charset = name.split(".")
        made = subprocess.run(["localedef", "-i", source, "-f", charset, os.path.join(folder, name)],
                              capture_output=True, text=True, check=False)
        # localedef answers 1 for mere warnings; the check below says whether the locale works.
        self.assertIn(made.returncode, (0, 1), made.stderr)
        probe = subprocess.run(["locale"], env={"PATH": os.environ.get("PATH", ""), "LOCPATH": folder, "LANG": name},
                               capture_output=True, text=True, check=False)
        self.assertEqual(probe.stderr, "", f"{name} is not usable: the case would test C instead")
        return folder

    def sign_in_form_messages(self, env):
        """Velno under WebKitWebDriver with `env`: the e-mail's and password's messages and the form's check."""
        base = {"LANG": "", "LC_ALL": "", "LANGUAGE": ""}  # empty: unset, whatever the caller had
        driver = WebDriver(self.desktop, {**base, **env})
        self.addCleanup(driver.stop)
        driver.start_session(VELNO, ["--automation"])
        wait_until(lambda: driver.execute(
            "const s = document.querySelector('[data-screen]');"
            "return !!s && s.dataset.screen === 'sign-in' && !!document.getElementById('login-pass');"),
            WAIT, what="the sign-in screen")
        # The password typed as a person does: the too-short check applies to what a user edited.
        element = driver._request("POST", f"/session/{driver.session}/element",
                                  {"using": "css selector", "value": "#login-pass"})["value"]
        element_id = next(iter(element.values()))
        driver._request("POST", f"/session/{driver.session}/element/{element_id}/value", {"text": "abc"})
        return driver.execute(
            "const email = document.getElementById('login-email');"
            "const pass = document.getElementById('login-pass');"
            "return {email: email.validationMessage, missing: email.validity.valueMissing,"
            "        password: pass.validationMessage, short: pass.validity.tooShort,"
            "        submits: email.form.checkValidity(), language: navigator.language};")

    def check_spanish(self, env):
        messages = self.sign_in_form_messages(env)
        self.assertTrue(messages["missing"] and messages["short"], messages)
        self.assertFalse(messages["submits"], "the browser's constraint validation still stops the form")
        fill_out = spanish("Fill out this field")
        self.assertNotEqual(fill_out, "Fill out this field", "WebKitGTK's Spanish catalogue is installed")
        self.assertEqual(messages["email"], fill_out)
        at_least = spanish("Use at least one character", "Use at least %d characters", "6")
        self.assertEqual(messages["password"], at_least.replace("%d", "6"))
        self.assertRegex(messages["password"], re.compile(r"\b6\b"))
        self.assertEqual(messages["language"], "es")

    def test_c_utf8(self):
        self.check_spanish({"LANG": "C.UTF-8"})

    def test_spanish_locale(self):
        self.check_spanish({"LANG": "es_ES.UTF-8", "LOCPATH": self.compiled_locale("es_ES.UTF-8")})

    def test_english_locale_and_language(self):
        self.check_spanish({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US:en",
                            "LOCPATH": self.compiled_locale("en_US.UTF-8")})

    def test_posix_everywhere(self):
        self.check_spanish({"LC_ALL": "C"})

    def test_a_locale_that_is_not_installed(self):
        self.check_spanish({"LANG": "xx_XX.UTF-8"})

    def test_the_fire_emoji_draws_in_colour(self):
        """The streak line's "🔥": with a colour emoji font the page draws it in colour; without
        one it is an empty box in the text's own (grey) colour."""
        driver = WebDriver(self.desktop, {"LANG": "C.UTF-8", "LC_ALL": ""})
        self.addCleanup(driver.stop)
        driver.start_session(VELNO, ["--automation"])
        wait_until(lambda: driver.execute("return !!document.querySelector('[data-screen]');"), WAIT,
                   what="the first screen")
        coloured = driver.execute(
            "const canvas = document.createElement('canvas'); canvas.width = canvas.height = 64;"
            "const g = canvas.getContext('2d'); g.fillStyle = '#808080';"
            "g.font = '48px sans-serif'; g.textBaseline = 'top'; g.fillText('\\u{1F525}', 4, 4);"
            "const px = g.getImageData(0, 0, 64, 64).data; let n = 0;"
            "for (let i = 0; i < px.length; i += 4) {"
            "  const [r, gr, b, a] = [px[i], px[i + 1], px[i + 2], px[i + 3]];"
            "  if (a > 128 && Math.max(r, gr, b) - Math.min(r, gr, b) > 60) n++; }"
            "return n;")
        self.assertGreater(coloured, 200, "pixels of clear colour in the drawn emoji")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    options, rest = parser.parse_known_args()
    VELNO = os.path.abspath(options.velno)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
