// Outer window sizes: the frame that the platform draws around a shown window is taken off the
// inner size once, unless the window has no frame or the user already changed its size.

#include "querydialog/OuterSize.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(OuterSize, FrameIsTakenOffOnceWhenItIsKnown) {
    const QSize outer(300, 200);
    struct Case {
        const char* name;
        bool frameless;
        bool fixed;
        QSize resizedBeforeShow; // empty: left as set
        bool expectOuter;        // true: frame + inner = outer; false: inner stays as given
        QSize expectedInner;     // checked when !expectOuter
    } cases[] = {
        {"framed, resizable", false, false, {}, true, {}},
        {"framed, fixed", false, true, {}, true, {}},
        {"no frame", true, false, {}, false, outer},
        {"no frame, fixed", true, true, {}, false, outer},
        {"size changed before the frame was known", false, false, QSize(350, 250), false, QSize(350, 250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window(nullptr, c.frameless ? Qt::Window | Qt::FramelessWindowHint : Qt::Window);
        SetOuterSize(&window, outer, c.fixed);
        EXPECT_EQ(window.size(), outer);
        if (c.resizedBeforeShow.isValid())
            window.resize(c.resizedBeforeShow);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(20);
        if (c.expectOuter) {
            EXPECT_EQ(window.frameGeometry().size(), outer);
            EXPECT_LT(window.width(), outer.width()) << "the platform draws no frame";
        } else {
            EXPECT_EQ(window.size(), c.expectedInner);
        }
        EXPECT_EQ(window.minimumSize() == window.maximumSize(), c.fixed);

        // Shown again: the frame is not taken off a second time.
        const QSize shown = window.size();
        window.hide();
        window.show();
        QTest::qWait(20);
        EXPECT_EQ(window.size(), shown);
    }
}

} // namespace
