"""Screenshots of the window at 1280 x 800 for the README: docs/images/window-*.png.

Run through scripts/screenshots.sh, which builds first and checks the fonts.
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_driver as wd  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def main(bin_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    # A fixed folder, so that the paths in the pictures stay the same from one run to the next.
    tmp = os.path.join(tempfile.gettempdir(), "hisconv-screenshots")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    driver = wd.start_browser(1280, 800)
    hisconv = os.path.join(bin_dir, "hisconv")
    server = None
    try:
        source = os.path.join(tmp, "source")
        wd.make_sample(bin_dir, source)
        server = wd.Server([hisconv, "ui", "--no-open"], os.path.join(tmp, "home"))
        w = wd.Window(driver, server)

        def shot(name):
            path = os.path.join(out_dir, "window-%s.png" % name)
            w.screenshot(path)
            print("wrote", path)

        shot("rs-empty")

        w.select_source(source)
        w.messages_until("尚未設定開業日期")
        wd.wait_for(lambda: not w.busy())
        w.click("CRSmakeall")
        w.messages_until("澄岳病歷資料製作完成")
        wd.wait_for(lambda: not w.busy())
        shot("rs-done")

        w.goto_page("2")
        types = w.el("CclinicTypesList").find_elements(By.TAG_NAME, "input")
        types[1].click()
        shot("dx")

        w.click("CDXpreView")
        wd.wait_for(lambda: w.el("TFitem").is_displayed())
        w.click("Cgerenal")
        wd.wait_for(lambda: not w.busy())
        shot("item")
        w.click("CDXpreView")
        wd.wait_for(lambda: not w.el("TFitem").is_displayed())

        for key, name in (("3", "set"), ("4", "his"), ("5", "merge")):
            w.goto_page(key)
            shot(name)
    finally:
        if server:
            server.stop()
        wd.stop_browser(driver)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
