// Keys, pop-ups, the keyword filter and the search of a help site. Every page reads without it.
(function () {
    "use strict";

    // index.html?context=NAME or ?number=N opens the topic of that context string or context
    // number (contexts.js, written with the site); an unknown one leaves the contents shown.
    var contexts = window.QUILLAN_CONTEXTS;
    if (contexts && window.location.search) {
        var asked = new URLSearchParams(window.location.search);
        var own = function (map, key) { return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : null; };
        var page = null;
        if (asked.has("context")) page = own(contexts.names, asked.get("context").toLowerCase());
        else if (asked.has("number")) page = own(contexts.numbers, String(Number(asked.get("number"))));
        if (page) {
            window.location.replace(page);
            return;
        }
    }

    function isTyping(target) {
        return target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable);
    }

    function go(rel) {
        var link = document.querySelector('link[rel="' + rel + '"]');
        if (!link) return false;
        window.location.href = link.href;
        return true;
    }

    function openPopup() {
        return window.location.hash ? document.querySelector(".popup:target") : null;
    }

    function closePopup() {
        var popup = openPopup();
        if (!popup) return false;
        var back = document.getElementById(popup.getAttribute("data-from"));
        history.replaceState(null, "", window.location.pathname + window.location.search);
        popup.classList.remove("open");
        // :target does not notice replaceState everywhere; hide it directly as well.
        popup.style.display = "none";
        if (back) back.focus();
        return true;
    }

    // Browse sequence: Alt+Left/Right or p/n; Escape closes a pop-up.
    document.addEventListener("keydown", function (event) {
        if (isTyping(event.target) || event.ctrlKey || event.metaKey) return;
        var handled = false;
        if (event.altKey && !event.shiftKey) {
            if (event.key === "ArrowLeft") handled = go("prev");
            else if (event.key === "ArrowRight") handled = go("next");
        } else if (!event.altKey) {
            if (event.key === "p") handled = go("prev");
            else if (event.key === "n") handled = go("next");
            else if (event.key === "Escape") handled = closePopup();
        }
        if (handled) event.preventDefault();
    });

    // A pop-up closed by its key stays hidden until an address names it again.
    window.addEventListener("hashchange", function () {
        var popups = document.querySelectorAll(".popup");
        for (var i = 0; i < popups.length; i++) popups[i].style.display = "";
    });

    // A pop-up link opens its pop-up in place and moves the focus into it.
    document.addEventListener("click", function (event) {
        var link = event.target.closest ? event.target.closest("a.popup-link") : null;
        if (link) {
            var popup = document.getElementById(link.getAttribute("href").slice(1));
            if (popup) {
                popup.style.display = "";
                popup.setAttribute("data-from", link.id);
                window.setTimeout(function () { popup.focus(); }, 0);
            }
            return;
        }
        var close = event.target.closest ? event.target.closest(".popup .close") : null;
        if (close && closePopup()) event.preventDefault();
    });

    // Words as the site's index holds them: runs of letters and digits, in lower case.
    function words(text) {
        return text.toLowerCase().match(/[\p{L}\p{N}]+/gu) || [];
    }

    // The keyword index: the filter hides the keywords that do not hold the text typed.
    var filter = document.getElementById("keyword-filter");
    if (filter) {
        var entries = document.querySelectorAll(".keywords > li");
        var status = document.getElementById("keyword-status");
        var apply = function () {
            var wanted = filter.value.trim().toLowerCase();
            var shown = 0;
            for (var i = 0; i < entries.length; i++) {
                var keyword = entries[i].getAttribute("data-keyword") || "";
                var match = wanted === "" || keyword.indexOf(wanted) !== -1;
                entries[i].hidden = !match;
                if (match) shown++;
            }
            if (status) status.textContent = wanted === "" ? "" : shown + (shown === 1 ? " keyword" : " keywords");
        };
        filter.addEventListener("input", apply);
        apply();
    }

    // Full-text search over the index written when the site was made (search-index.js).
    var form = document.getElementById("search-form");
    var index = window.QUILLAN_SEARCH;
    if (form && index) {
        var input = document.getElementById("search-input");
        var list = document.getElementById("search-results");
        var info = document.getElementById("search-status");
        var keys = Object.keys(index.words);
        var search = function () {
            var query = words(input.value);
            list.textContent = "";
            if (query.length === 0) { info.textContent = ""; return; }
            var hits = null;
            query.forEach(function (word, n) {
                // Every word but the last must match whole; the last may be the start of a word.
                var found = {};
                var last = n === query.length - 1;
                keys.forEach(function (key) {
                    if (key === word || (last && key.lastIndexOf(word, 0) === 0))
                        index.words[key].forEach(function (page) { found[page] = true; });
                });
                if (hits === null) hits = found;
                else Object.keys(hits).forEach(function (page) { if (!found[page]) delete hits[page]; });
            });
            var pages = Object.keys(hits).map(Number).sort(function (a, b) { return a - b; });
            info.textContent = pages.length === 0 ? "No topic holds these words."
                : pages.length + (pages.length === 1 ? " topic found." : " topics found.");
            pages.slice(0, 200).forEach(function (page) {
                var entry = index.pages[page];
                var item = document.createElement("li");
                var link = document.createElement("a");
                link.href = entry[0];
                link.textContent = entry[1];
                item.appendChild(link);
                if (entry[2]) {
                    var text = document.createElement("p");
                    text.textContent = entry[2];
                    item.appendChild(text);
                }
                list.appendChild(item);
            });
        };
        var given = new URLSearchParams(window.location.search).get("q");
        if (given) input.value = given;
        input.addEventListener("input", search);
        form.addEventListener("submit", function (event) { event.preventDefault(); search(); });
        search();
    }
})();
