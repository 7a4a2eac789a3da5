"""The window in a real browser: headless chromium against the window's server.

Run by CTest (browser.window): python3 window_test.py --bin BUILD_DIR --server UI_TEST_SERVER
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_driver as wd  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

ARGS = None
DONE = "澄岳病歷資料製作完成"


def ini_text(path):
    with open(path, "rb") as f:
        return f.read().decode("cp950")


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="hisconv-browser-")
        cls.source = os.path.join(cls.tmp, "source")
        wd.make_sample(ARGS.bin, cls.source)
        cls.driver = wd.start_browser()

    @classmethod
    def tearDownClass(cls):
        wd.stop_browser(cls.driver)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()

    def open(self, name, extra=(), before=None):
        home = os.path.join(self.tmp, name)
        os.makedirs(home, exist_ok=True)
        if before:
            before(home)
        server = wd.Server(ARGS.server, home, extra)
        self.servers.append(server)
        return wd.Window(self.driver, server)

    def hisconv(self, *args):
        return subprocess.run([os.path.join(ARGS.bin, "hisconv"), *args],
                              capture_output=True, text=True)

    def check_store(self, home):
        folders = [f for f in glob.glob(os.path.join(home, "RS", "*", "1151212_1", "Vornelo", "*"))
                   if os.path.isdir(f)]
        self.assertEqual(len(folders), 1, folders)
        r = self.hisconv("check", folders[0])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def select(self, w):
        w.select_source(self.source)
        self.assertEqual(w.messages_until("尚未設定開業日期"),
                         ["沒有藥師資料,無藥師請忽略", "尚未設定開業日期"])
        wd.wait_for(lambda: not w.busy(), what="the selection to end")

    def test_convert_by_clicking(self):
        install_root = os.path.join(self.tmp, "install-root")
        w = self.open("convert", ["--install-root", install_root])
        w.select_source(self.source)
        # A message box holds the worker until 確定: the run is still going meanwhile.
        self.assertEqual(w.dialog(), "沒有藥師資料,無藥師請忽略")
        time.sleep(0.3)
        self.assertTrue(w.busy())
        self.assertFalse(w.el("CRSmakeall").is_enabled())
        self.assertTrue(w.el("CRSstop").is_enabled())
        w.answer()
        self.assertEqual(w.dialog(), "尚未設定開業日期")
        w.answer()
        wd.wait_for(lambda: not w.busy(), what="the selection to end")
        self.assertEqual(w.value("CRSclinicName"), "大同耳鼻喉科診所")
        self.assertEqual(w.value("CRSclinicID"), "3508110338")
        self.assertEqual(w.value("CRSHIS"), "耀聖")
        self.assertTrue(w.value("CRSorvDir").endswith("1151212_1/"), w.value("CRSorvDir"))

        w.click("CRSmakeall")
        self.assertEqual(w.messages_until(DONE)[-1], DONE)
        wd.wait_for(lambda: not w.busy(), what="the run to end")
        self.assertEqual(w.status(), "完成")
        self.assertEqual(w.value("CRSuseTime"), "耗時:00:00:00")
        for box in ("CRSmakeMXcheck", "CRScreateAntcheck", "CRSdoKestroChartcheck"):
            self.assertTrue(w.el(box).is_selected(), box)
        self.assertEqual(w.value("CRSPharmacistName"), "釋出處方箋")

        # The page's log is the log of the same conversion through a recording front end.
        reference_home = os.path.join(self.tmp, "reference")
        r = subprocess.run([ARGS.server, "--home", reference_home, "--now", wd.NOW,
                            "--reference", self.source], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = r.stdout.splitlines()
        self.assertGreater(len(expected), 20)
        self.assertEqual(w.log(), expected)
        self.check_store(w.server.home)

        # A log line can be copied: a click shows it in a text box, selected.
        w.d.find_element(By.CSS_SELECTOR, "#CRSList li:nth-child(3)").click()
        w.dialog()
        self.assertEqual(w.el("CdialogInput").get_attribute("value"), expected[2])
        self.assertEqual(w.d.execute_script("return window.getSelection().toString() || "
                                            "document.activeElement.value.substring("
                                            "document.activeElement.selectionStart,"
                                            "document.activeElement.selectionEnd)"), expected[2])
        w.answer()

        # 套用 names the install root and asks first; no changes nothing.
        w.click("CRSreplaceNow")
        self.assertEqual(w.dialog(), "請先關閉澄岳系統門診及伺服器程式")
        w.answer()
        # Messages name folders as the system writes folder texts.
        folder_text = "\\" + install_root.strip("/").replace("/", "\\") + "\\"
        self.assertEqual(w.dialog(), "要將轉檔後資料套用到%s嗎?(原有資料會先備份)" % folder_text)
        self.assertEqual(w.el("CdialogCancel").text, "否")
        w.answer(False)
        wd.wait_for(lambda: not w.busy(), what="the refused apply to end")
        self.assertEqual(w.status(), "未執行")
        self.assertFalse(os.path.exists(os.path.join(install_root, "Kestro")))

    def test_stop_mid_run_reload_and_rerun(self):
        w = self.open("stop", ["--blocking-charts"])
        self.select(w)
        w.click("CRSmakeall")
        wd.wait_for(lambda: "chart step waits for the stop button" in w.log(), what="the charts")
        self.assertTrue(w.busy())
        self.assertTrue(w.status().startswith("執行中 "), w.status())
        wd.wait_for(lambda: w.value("CRSleftTime") == "剩餘時間:00:01:00", 10, "the time left")
        for control in ("CRSmakeall", "CRSselectPath", "CRSreplaceNow", "CRSPharmacistName"):
            self.assertFalse(w.el(control).is_enabled(), control)
        before = w.log()

        # A reload (or another tab) shows the running state and the whole log.
        self.driver.refresh()
        w = wd.Window(self.driver, w.server)
        wd.wait_for(lambda: w.log() == before, what="the whole log after a reload")
        wd.wait_for(lambda: w.busy(), what="the running state after a reload")
        self.assertFalse(w.el("CRSmakeall").is_enabled())

        w.click("CRSstop")
        wd.wait_for(lambda: w.status() == "已停止", what="已停止")
        wd.wait_for(lambda: w.value("CRSleftTime") == "", 10, "the time left to clear")
        log = w.log()
        self.assertEqual(log[-1], "chart step stopped")  # no later step ran
        self.assertFalse(w.dialog_open())  # and no completion message
        self.assertTrue(w.el("CRSmakeall").is_enabled())
        self.check_store(w.server.home)

        w.click("CRSmakeall")
        self.assertEqual(w.messages_until(DONE)[-1], DONE)
        wd.wait_for(lambda: w.status() == "完成", what="the rerun to end")
        self.check_store(w.server.home)

    def test_refusals(self):
        w = self.open("refusals")
        for button in ("CRSmakeall", "CRSreplaceNow"):
            w.click(button)
            self.assertEqual(w.dialog(), "請先正確選取原始系統目錄")
            w.answer()
            wd.wait_for(lambda: not w.busy())
        self.assertFalse(os.path.exists(os.path.join(w.server.home, "RS")))

        other = os.path.join(self.tmp, "other-system")
        os.makedirs(other, exist_ok=True)
        open(os.path.join(other, "VISPARA.DBF"), "wb").close()
        w.select_source(other)
        self.assertEqual(w.dialog(), "你選取的系統是展望,與目前設定要耀聖系統不合")
        w.answer()
        wd.wait_for(lambda: not w.busy())
        self.assertEqual(w.value("CRSHIS"), "")

        # A cancelled folder dialog changes nothing, typed fields included.
        w.set_value("CRSPharmacistName", "林藥師")
        w.click("CRSselectPath")
        w.dialog()
        w.answer(False)
        wd.wait_for(lambda: not w.busy())
        self.assertFalse(w.dialog_open())
        self.assertEqual(w.value("CRSPharmacistName"), "林藥師")

        # Text that Big5 cannot spell is refused before the run, naming the field.
        w.set_value("CRSPharmacistName", "王😀")
        w.click("CRSmakeall")
        text = w.dialog()
        self.assertIn("藥師姓名", text)
        self.assertIn("😀", text)
        w.answer()
        self.assertFalse(os.path.exists(os.path.join(w.server.home, "RS")))

    def test_every_page_and_button(self):
        w = self.open("pages")
        pages = {"1": "CPrealsun", "2": "CPdx", "3": "Cset", "4": "TabSheet1", "5": "TabSheet2"}
        for key, page in pages.items():
            w.goto_page(key)
            wd.wait_for(lambda: w.el(page).is_displayed(), 5, page)
        # The 頁面 menu reaches them too.
        w.click("CmenuPages")
        self.driver.find_element(By.CSS_SELECTOR, "[data-goto=CPdx]").click()
        wd.wait_for(lambda: w.el("CPdx").is_displayed(), 5, "CPdx by the menu")

        # 進階功能 shows the hidden button and enables the disabled ones.
        self.assertFalse(w.el("CRSreturnInit").is_displayed())
        w.click("CmenuSettings")
        w.el("CmenuAdvanced").click()
        self.assertTrue(w.el("CRSmakeMX").is_enabled())
        self.assertTrue(w.el("CRSfileSize").is_enabled())
        self.assertTrue(w.el("CICD10toDX").is_enabled())

        actions = self.driver.execute_script(
            "return fetch('/api/state').then(r => r.json()).then(s => s.actions)")
        self.assertGreater(len(actions), 30)
        for control, provided in actions.items():
            if control == "CitemLetter":
                self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR,
                                                               "[data-letter]")), 27)
                continue
            element = w.el(control)
            if provided:
                continue
            page = self.driver.execute_script(
                "const p = arguments[0].closest('.page'); return p ? p.id : null;", element)
            w.goto_page(str(list(pages.values()).index(page) + 1))
            if element.tag_name == "input":
                element.send_keys("A\n")
            else:
                w.click(control)
            self.assertEqual(w.dialog(5), "此功能尚未提供", control)
            w.answer()
        self.assertFalse(os.path.exists(os.path.join(w.server.home, "RS")))

    def test_item_window_geometry(self):
        def off_screen(home):
            with open(os.path.join(home, "DataEdit.ini"), "wb") as f:
                f.write("[預覽視窗]\r\n處置視窗左邊值=5000\r\n處置視窗高度值=-300\r\n"
                        "處置視窗寬長值=0\r\n處置視窗高長值=-1\r\n處置視窗欄值=0\r\n"
                        .encode("cp950"))

        w = self.open("item", before=off_screen)
        w.goto_page("2")
        boxes = w.el("CclinicTypesList").find_elements(By.TAG_NAME, "input")
        boxes[1].click()  # 家醫科
        w.click("CDXpreView")
        item = wd.wait_for(lambda: w.el("TFitem").is_displayed() and w.el("TFitem"),
                           what="the item window")
        rect = item.rect
        self.assertGreaterEqual(rect["width"], 805)
        self.assertGreaterEqual(rect["height"], 436)
        self.assertGreaterEqual(rect["x"], 0)
        self.assertGreaterEqual(rect["y"], 0)
        self.assertLess(rect["x"], 1280)
        self.assertLess(rect["y"], 800)
        self.assertEqual(w.el("TFitemCaption").text, "診斷輸入")

        # Moved by its panel: the place is saved and comes back on the next start.
        w.click("Cgerenal")  # the 常用 query runs
        wd.wait_for(lambda: not w.busy())
        panel = w.el("CnumPanel")
        before = item.rect
        self.assertEqual((before["x"], before["y"]), (1280 - 805, 0))
        # Grabbed at the panel's empty foot, below its buttons and fields.
        ActionChains(self.driver) \
            .move_to_element_with_offset(panel, 0, panel.size["height"] // 2 - 4) \
            .click_and_hold().move_by_offset(-200, 60).release().perform()
        ini = os.path.join(w.server.home, "DataEdit.ini")
        wd.wait_for(lambda: "處置視窗高度值=%d" % (before["y"] + 60) in ini_text(ini),
                    10, "the saved geometry in " + ini)
        text = ini_text(ini)
        self.assertIn("處置視窗左邊值=%d" % (before["x"] - 200), text)
        self.assertIn("處置視窗寬長值=805", text)
        self.assertIn("處置視窗欄值=", text)

        w.server.stop()
        w = self.open("item")
        w.goto_page("2")
        w.el("CclinicTypesList").find_elements(By.TAG_NAME, "input")[1].click()
        w.click("CDXpreView")
        item = wd.wait_for(lambda: w.el("TFitem").is_displayed() and w.el("TFitem"))
        self.assertEqual((item.rect["x"], item.rect["y"]), (before["x"] - 200, before["y"] + 60))

    def test_real_command_serves_and_quits(self):
        home = os.path.join(self.tmp, "real")
        p = subprocess.Popen([os.path.join(ARGS.bin, "hisconv"), "ui", "--home", home, "--now",
                              wd.NOW, "--no-open"], stdout=subprocess.PIPE, text=True)
        url = p.stdout.readline().split()[-1]
        self.driver.get(url)
        wd.wait_for(lambda: self.driver.find_element(By.ID, "Cstatus").text == "就緒")
        self.assertEqual(self.driver.title, "澄岳系統資料轉檔")
        self.driver.find_element(By.ID, "Cquit").click()
        wd.wait_for(lambda: self.driver.find_element(By.ID, "Cdialog").is_displayed())
        self.driver.find_element(By.ID, "CdialogOk").click()
        self.assertEqual(p.wait(timeout=30), 0)
        p.stdout.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--server", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
