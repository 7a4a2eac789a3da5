"""Drives the window (`hisconv ui`) in headless chromium through chromedriver.

Shared by the browser tests and scripts/screenshots.sh. Everything stays on this machine: the
server listens on 127.0.0.1 and chromium starts with its background networking turned off.
"""

import os
import shutil
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

NOW = "2026-12-12T10:00:00"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def start_browser(width=1280, height=800):
    """A headless chromium whose page area is width x height."""
    profile = tempfile.mkdtemp(prefix="hisconv-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--lang=zh-TW", "--user-data-dir=" + profile, "--force-device-scale-factor=1"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": False})
    driver._hisconv_profile = profile
    return driver


def stop_browser(driver):
    profile = getattr(driver, "_hisconv_profile", None)
    driver.quit()
    if profile:
        shutil.rmtree(profile, ignore_errors=True)


class Server:
    """One window server on a free port with its own program folder."""

    def __init__(self, server_bin, home, extra=()):
        """`server_bin` is the test server, or a list such as [hisconv, "ui", "--no-open"]."""
        self.home = home
        command = [server_bin] if isinstance(server_bin, str) else list(server_bin)
        self.process = subprocess.Popen(
            [*command, "--home", home, "--now", NOW, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        self.url = line[-1] if line else ""
        if not self.url.startswith("http://127.0.0.1:"):
            raise RuntimeError("the server did not start: " + self.process.stderr.read())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=60)
        self.process.stdout.close()
        self.process.stderr.close()


def wait_for(condition, timeout=60, what="condition"):
    end = time.time() + timeout
    while time.time() < end:
        try:
            value = condition()
        except StaleElementReferenceException:
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Window:
    """The page of one server in one browser."""

    def __init__(self, driver, server):
        self.d = driver
        self.server = server
        driver.get(server.url)
        wait_for(lambda: self.d.execute_script("return document.readyState") == "complete"
                 and self.el("CclinicTypesList").find_elements(By.TAG_NAME, "input"),
                 what="the page")

    def el(self, element_id):
        return self.d.find_element(By.ID, element_id)

    def value(self, element_id):
        return self.d.execute_script(
            "const e = document.getElementById(arguments[0]);"
            "return e.tagName === 'OUTPUT' || e.tagName === 'SPAN' ? e.textContent : e.value;",
            element_id)

    def set_value(self, element_id, text):
        self.d.execute_script("document.getElementById(arguments[0]).value = arguments[1];",
                              element_id, text)

    def click(self, element_id):
        wait_for(lambda: self.el(element_id).is_enabled(), 30, element_id + " enabled")
        self.el(element_id).click()

    def dialog(self, timeout=60):
        """The open dialog's text (waits for one)."""
        wait_for(lambda: self.el("Cdialog").is_displayed(), timeout, "a dialog")
        return self.el("CdialogText").text

    def dialog_open(self):
        return self.el("Cdialog").is_displayed()

    def answer(self, ok=True, value=None):
        if value is not None:
            self.set_value("CdialogInput", value)
        self.el("CdialogOk" if ok else "CdialogCancel").click()
        time.sleep(0.1)

    def choose_folder(self, path):
        wait_for(lambda: self.dialog_open() and self.el("Cchooser").is_displayed(), 30,
                 "the folder chooser")
        wait_for(lambda: self.el("Cchooser").get_attribute("data-dir"), 30, "the folder listing")
        self.answer(True, path)

    def messages_until(self, last_text, timeout=120):
        """Acknowledges every message box until one reads `last_text`; returns their texts."""
        seen = []
        while True:
            text = self.dialog(timeout)
            seen.append(text)
            self.answer(True)
            if text == last_text:
                return seen

    def status(self):
        return self.el("Cstatus").text

    def busy(self):
        return self.d.execute_script("return document.body.classList.contains('busy')")

    def log(self, list_id="CRSList"):
        return self.d.execute_script(
            "return [...document.getElementById(arguments[0]).children].map(li => li.textContent)",
            list_id)

    def goto_page(self, key):
        self.d.find_element(By.TAG_NAME, "body").send_keys(key)

    def select_source(self, source):
        self.click("CRSselectPath")
        self.choose_folder(source)

    def screenshot(self, path):
        self.d.save_screenshot(path)


def make_sample(bin_dir, folder):
    subprocess.run([os.path.join(bin_dir, "hisconv"), "sample", "--out", folder, "--now", NOW],
                   check=True, stdout=subprocess.DEVNULL)
