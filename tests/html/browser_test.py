#!/usr/bin/python3
"""The help sites in a real browser.

Builds the web sites of the sample, two corpus documents, our own help and the feature-tour
fixture with quillan-convert and quillan-hc, checks every page with tidy and every internal link,
then drives headless Chromium over them: the contents open a topic, a jump goes and Back returns,
previous/next follow the browse sequence, the keyword filter and the search find a word that only
one topic holds, a pop-up opens in place and a metafile picture is drawn.

    browser_test.py --convert BIN --hc BIN --source DIR --corpus DIR --work DIR [--screenshots DIR]
"""

import argparse
import html.parser
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

PASSED = []
FAILED = []


def check(condition, what):
    (PASSED if condition else FAILED).append(what)
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    return condition


def run(command, cwd=None):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


# ---------------------------------------------------------------------------------------------
# Building the sites


def build_site(args, name, rtf, extra_files=()):
    """Converts `rtf` in a folder of its own and writes its site; gives the site's folder."""
    folder = os.path.join(args.work, name)
    os.makedirs(folder, exist_ok=True)
    shutil.copy(rtf, folder)
    for extra in extra_files:
        shutil.copy(extra, folder)
    source = os.path.join(folder, os.path.basename(rtf))
    site = os.path.join(folder, "site")
    # One command: the conversion, then the site.
    code, out = run([args.convert, "-o", folder, "--html", site, source], cwd=folder)
    check(code == 0 and os.path.isfile(os.path.join(site, "index.html")), f"{name}: converted and site written")
    if code != 0:
        print(out)
    return site


def check_bad_input(args):
    """Errors stop the site: nothing is written, an existing site stays, the system's text is shown."""
    folder = os.path.join(args.work, "bad")
    os.makedirs(folder)
    shutil.copy(os.path.join(args.source, "samples", "sample.rtf"), folder)
    code, out = run([args.convert, "-o", folder, "--html", os.path.join(folder, "missing", "site"),
                     os.path.join(folder, "sample.rtf")], cwd=folder)
    check(code == 1 and f'Cannot write the site beside "{folder}/missing/site": No such file or directory' in out,
          "bad input: a folder that cannot be written gives the system's text")
    # A context string defined twice is an error of the check: the old site stays.
    with open(os.path.join(folder, "sample.RT2"), encoding="latin-1") as f:
        source = f.read()
    with open(os.path.join(folder, "sample.RT2"), "w", encoding="latin-1") as f:
        f.write(source.replace("#{\\footnote Setup2}", "#{\\footnote Welcome}"))
    site = os.path.join(folder, "site")
    os.makedirs(site)
    with open(os.path.join(site, "old.html"), "w") as f:
        f.write("old")
    code, out = run([args.hc, "--html", site, os.path.join(folder, "sample.HPJ")], cwd=folder)
    check(code == 1 and 'error: context string "Welcome" is defined twice' in out and "No site written" in out,
          "bad input: the check's errors stop it")
    check(os.listdir(site) == ["old.html"] and sorted(os.listdir(folder)).count("site") == 1
          and not [n for n in os.listdir(folder) if n.startswith("site.")],
          "bad input: the existing site stays as it was, nothing is left beside it")


def build_fixture_site(args):
    folder = os.path.join(args.work, "features")
    shutil.copytree(os.path.join(args.source, "tests", "data", "html", "features"), folder, dirs_exist_ok=True)
    site = os.path.join(folder, "site")
    code, out = run([args.hc, "--html", site, "features.hpj"], cwd=folder)
    check(code == 0, "features: site written")
    return site


# ---------------------------------------------------------------------------------------------
# Validation and links


class LinkCollector(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        for attribute in ("href", "src"):
            if attribute in attrs and tag in ("a", "link", "img", "script"):
                self.links.append(attrs[attribute])


def pages_of(site):
    return sorted(name for name in os.listdir(site) if name.endswith(".html"))


def validate(site, name):
    problems = []
    for page in pages_of(site):
        code, out = run(["tidy", "-e", "-q", "--show-warnings", "yes", os.path.join(site, page)])
        if out.strip():
            problems.append(f"{page}: {out.strip().splitlines()[0]}")
    check(not problems, f"{name}: every page passes tidy ({len(pages_of(site))} pages)")
    for problem in problems[:5]:
        print("      " + problem)


def check_links(site, name):
    parsed = {}
    for page in pages_of(site):
        collector = LinkCollector()
        with open(os.path.join(site, page), encoding="utf-8") as f:
            collector.feed(f.read())
        parsed[page] = collector
    dead = []
    count = 0
    for page, collector in parsed.items():
        for link in collector.links:
            url = urllib.parse.urlsplit(link)
            if url.scheme or link.startswith("../"):
                continue  # the web, and the sites of other help files
            count += 1
            target = urllib.parse.unquote(url.path) or page
            if not os.path.isfile(os.path.join(site, target)):
                dead.append(f"{page} -> {link}")
            elif url.fragment and target in parsed and url.fragment not in parsed[target].ids:
                dead.append(f"{page} -> {link} (no such id)")
    check(not dead, f"{name}: no dead internal link among {count}")
    for link in dead[:5]:
        print("      " + link)


# ---------------------------------------------------------------------------------------------
# The browser


def start_browser(args):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1100,900", "--allow-file-access-from-files",
                     f"--user-data-dir={os.path.join(args.work, 'chromium-profile')}"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def url_of(site, page):
    return "file://" + os.path.join(site, page)


def page_name(driver):
    return os.path.basename(urllib.parse.urlsplit(driver.current_url).path)


def wait_for(condition, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if condition():
                return True
        except Exception:
            pass
        time.sleep(0.05)
    return False


def drive_site(driver, site, name):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.action_chains import ActionChains

    # The contents open a topic (a heading unfolds first when the topic is inside one).
    driver.get(url_of(site, "index.html"))
    links = driver.find_elements(By.CSS_SELECTOR, "nav.toc a[href$='.html']:not(.ext)")
    if check(bool(links), f"{name}: the contents list topics"):
        link = links[-1]
        href = link.get_attribute("href")
        summaries = driver.find_elements(By.CSS_SELECTOR, "nav.toc summary")
        if not link.is_displayed() and summaries:
            for summary in summaries:
                summary.click()
        check(link.is_displayed(), f"{name}: the topic's heading unfolds")
        link.click()
        check(wait_for(lambda: driver.current_url == href), f"{name}: the contents open a topic")
        check(driver.find_element(By.TAG_NAME, "h1").text.strip() != "", f"{name}: the topic has its heading")

    # A jump leads to its topic and Back returns.
    jumped = False
    for page in pages_of(site):
        driver.get(url_of(site, page))
        jumps = [a for a in driver.find_elements(By.CSS_SELECTOR, "main .body a[href$='.html']")
                 if not (a.get_dom_attribute("href") or "").startswith("../")]
        if not jumps:
            continue
        jump = jumps[0]
        target = jump.get_attribute("href")
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", jump)
        jump.click()
        check(wait_for(lambda: driver.current_url == target), f"{name}: a jump on {page} leads to its topic")
        driver.back()
        check(wait_for(lambda: page_name(driver) == page), f"{name}: Back returns to {page}")
        jumped = True
        break
    if not jumped:
        print(f"      {name}: no jump in the text")

    # Previous and next follow the browse sequence: keys n and p, and Alt+Right / Alt+Left.
    for page in pages_of(site):
        driver.get(url_of(site, page))
        nexts = driver.find_elements(By.CSS_SELECTOR, "link[rel='next']")
        if not nexts:
            continue
        following = nexts[0].get_attribute("href")
        driver.find_element(By.TAG_NAME, "body").send_keys("n")
        check(wait_for(lambda: driver.current_url == following), f"{name}: n goes to the next topic")
        driver.find_element(By.TAG_NAME, "body").send_keys("p")
        check(wait_for(lambda: page_name(driver) == page), f"{name}: p goes back to the previous topic")
        ActionChains(driver).key_down(Keys.ALT).send_keys(Keys.ARROW_RIGHT).key_up(Keys.ALT).perform()
        check(wait_for(lambda: driver.current_url == following), f"{name}: Alt+Right goes to the next topic")
        ActionChains(driver).key_down(Keys.ALT).send_keys(Keys.ARROW_LEFT).key_up(Keys.ALT).perform()
        check(wait_for(lambda: page_name(driver) == page), f"{name}: Alt+Left goes to the previous topic")
        break

    # The search finds a word that only one topic holds.
    driver.get(url_of(site, "search.html"))
    index = driver.execute_script("return window.QUILLAN_SEARCH;")
    # The last word of a search also finds the words it begins: take one that begins no other.
    words = index["words"]
    unique = sorted(word for word, pages in words.items()
                    if len(pages) == 1 and len(word) > 3 and not word.isdigit()
                    and not any(other != word and other.startswith(word) for other in words))
    if check(bool(unique), f"{name}: some word is held by one topic only"):
        word = unique[len(unique) // 2]
        page = index["pages"][index["words"][word][0]][0]
        box = driver.find_element(By.ID, "search-input")
        box.send_keys(word)
        results = lambda: driver.find_elements(By.CSS_SELECTOR, "#search-results li a")
        check(wait_for(lambda: len(results()) == 1), f"{name}: the search for \"{word}\" finds one topic")
        check(results() and page_name_of(results()[0].get_attribute("href")) == page,
              f"{name}: the search finds {page}")
        # The address of a search (a form sent from another page) gives the same result.
        driver.get(url_of(site, "search.html") + "?q=" + urllib.parse.quote(word))
        check(wait_for(lambda: len(results()) == 1), f"{name}: search.html?q= finds it too")

    # The keyword filter finds a keyword that only one entry holds.
    driver.get(url_of(site, "keywords.html"))
    entries = driver.find_elements(By.CSS_SELECTOR, ".keywords > li")
    if entries:
        keywords = [e.get_attribute("data-keyword") for e in entries]
        unique = [k for k in keywords if sum(1 for other in keywords if k in other) == 1]
        if check(bool(unique), f"{name}: some keyword is found in one entry only"):
            keyword = unique[0]
            driver.find_element(By.ID, "keyword-filter").send_keys(keyword)
            shown = lambda: [e for e in driver.find_elements(By.CSS_SELECTOR, ".keywords > li") if e.is_displayed()]
            check(wait_for(lambda: len(shown()) == 1), f"{name}: the keyword filter leaves one keyword")
            check(shown() and shown()[0].get_attribute("data-keyword") == keyword,
                  f"{name}: the filter shows \"{keyword}\"")

    # Metafile pictures are drawn: their SVG loads with a size.
    svgs = 0
    for page in pages_of(site):
        driver.get(url_of(site, page))
        for image in driver.find_elements(By.CSS_SELECTOR, "img[src$='.svg']"):
            driver.execute_script("arguments[0].scrollIntoView();", image)
            drawn = wait_for(lambda: driver.execute_script(
                "return arguments[0].complete && arguments[0].naturalWidth > 0 && arguments[0].naturalHeight > 0;",
                image))
            check(drawn, f"{name}: {image.get_attribute('src').split('/')[-1]} on {page} is drawn")
            svgs += 1
            break
    return svgs


def page_name_of(url):
    return os.path.basename(urllib.parse.urlsplit(url).path)


def drive_features(driver, site):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    driver.get(url_of(site, "home.html"))
    popup = driver.find_element(By.ID, "popup-2")
    check(not popup.is_displayed(), "features: the pop-up is hidden at first")
    driver.find_element(By.CSS_SELECTOR, "a.popup-link").click()
    check(wait_for(popup.is_displayed), "features: the pop-up opens in place")
    check(page_name(driver) == "home.html", "features: the page stays the same")
    check("xylophonic" in popup.text, "features: the pop-up shows its topic's text")
    driver.switch_to.active_element.send_keys(Keys.ESCAPE)
    check(wait_for(lambda: not popup.is_displayed()), "features: Escape closes the pop-up")
    # Without script the pop-up opens through its address alone.
    driver.get(url_of(site, "home.html") + "#popup-2")
    check(wait_for(lambda: driver.find_element(By.ID, "popup-2").is_displayed()),
          "features: the pop-up's address opens it")
    # The contents page opens the topic of a context string (an alias too) or a [MAP] number.
    for query, page in (("?number=20", "tables.html"), ("?number=0x14", "tables.html"),
                        ("?context=PICTURES", "tables.html"), ("?context=glossary", "glossary.html"),
                        ("?number=7", "index.html"), ("?context=constructor", "index.html")):
        driver.get(url_of(site, "index.html") + query)
        if page != "index.html":
            wait_for(lambda: page_name(driver) == page)
        else:
            wait_for(lambda: driver.execute_script("return document.readyState") == "complete")
        check(page_name(driver) == page, f"features: index.html{query} opens {page}")
    macro = driver.find_element(By.CSS_SELECTOR, "span.macro")
    check(macro.get_attribute("title") == "ExecFile(`notepad.exe')", "features: a macro hot spot has its tool-tip")
    # The non-scrolling region stays at the top while the text scrolls.
    driver.set_window_size(400, 500)
    driver.get(url_of(site, "tables.html"))
    driver.execute_script("window.scrollTo(0, document.body.scrollHeight);")
    top = driver.execute_script("return document.querySelector('.nsr').getBoundingClientRect().top;")
    check(abs(top) < 1, "features: the non-scrolling region stays at the top")
    wide = driver.execute_script("return document.documentElement.scrollWidth <= window.innerWidth + 1;")
    check(wide, "features: a phone's width needs no sideways scrolling")
    driver.set_window_size(1100, 900)


def screenshots(driver, site, folder):
    from selenium.webdriver.common.by import By

    driver.set_window_size(1000, 700)
    driver.get(url_of(site, "index.html"))
    for summary in driver.find_elements(By.CSS_SELECTOR, "nav.toc summary"):
        summary.click()
    driver.save_screenshot(os.path.join(folder, "help-contents.png"))
    driver.get(url_of(site, "MainWindow.html"))
    driver.save_screenshot(os.path.join(folder, "help-topic.png"))
    driver.get(url_of(site, "search.html") + "?q=compiler")
    wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#search-results li"))
    driver.save_screenshot(os.path.join(folder, "help-search.png"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--convert", required=True)
    parser.add_argument("--hc", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    # The browser and the tools keep their files in the test's own folder.
    for variable in ("HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        os.environ[variable] = args.work
    os.environ["QUILLAN_REGISTRY"] = os.path.join(args.work, "registry.reg")

    sites = {
        "sample": build_site(args, "sample", os.path.join(args.source, "samples", "sample.rtf")),
        "corpus-wmf": build_site(args, "corpus-wmf", os.path.join(args.corpus, "word_toc_ref_bookmarks_wmf40.rtf")),
        "corpus-hyperlinks": build_site(args, "corpus-hyperlinks",
                                        os.path.join(args.corpus, "word_hyperlinks_bookmark.rtf")),
        "own-help": build_site(args, "own-help", os.path.join(args.source, "docs", "help", "Quillan.rtf"),
                               [os.path.join(args.source, "docs", "main-window.png")]),
        "features": build_fixture_site(args),
    }
    check_bad_input(args)
    for name, site in sites.items():
        if os.path.isdir(site):
            validate(site, name)
            check_links(site, name)

    driver = start_browser(args)
    try:
        svgs = 0
        for name, site in sites.items():
            if os.path.isdir(site):
                svgs += drive_site(driver, site, name)
        check(svgs >= 2, f"metafile pictures drawn on {svgs} sites")
        drive_features(driver, sites["features"])
        if args.screenshots:
            screenshots(driver, sites["own-help"], args.screenshots)
    finally:
        driver.quit()

    print(f"{len(PASSED)} passed, {len(FAILED)} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
