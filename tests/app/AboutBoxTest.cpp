// The About box: what it shows, that its texts fit, and its two links.

#include "AppTestSupport.h"

#include "app/frmAbout.h"

#include <QFrame>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <climits>

namespace {

// The room a label's text needs with the label's own font and wrapping.
QRect NeededRect(const QLabel* label) {
    // Wrapping is added only when the label wraps, so the text is measured the way the label lays
    // it out; an INT_MAX height leaves the height free, so the result gives the needed height
    // instead of a clipped one.
    const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
    return label->fontMetrics().boundingRect(QRect(0, 0, label->width(), INT_MAX), flags, label->text());
}

} // namespace

// Tests of the About box opened from the main window; the helpers it uses (MakeWindow,
// TModalScript, the URL opener and the recorded opens and reports) come from TAppTest.
class AboutBoxTest : public TAppTest {
protected:
    // Opens the box through the window's About command and runs `check` on it while it is open.
    void WithAboutBox(const std::function<void(Tfrm_About& box)>& check) {
        auto window = MakeWindow();
        bool seen = false;
        TModalScript modals;
        // A modal that is not the About box is skipped, so only the box runs `check`.
        modals.Then([&](QWidget* modal) {
            auto* box = ModalAs<Tfrm_About>(modal);
            if (!box)
                return;
            seen = true;
            check(*box);
            // The box is closed here when `check` left it open, so that the About command can
            // return.
            if (box->isVisible())
                box->close();
        });
        window->Mnu_About->trigger();
        // Fails the test when the About box never appeared; the next check makes sure no modal is
        // left open afterwards.
        EXPECT_TRUE(seen);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
};

TEST_F(AboutBoxTest, ShowsNameDescriptionVersionIconAndNotice) {
    WithAboutBox([](Tfrm_About& box) {
        EXPECT_EQ(box.windowTitle(), "About");
        EXPECT_EQ(box.Lab_Descr->text(), "Quillan\nQuillan Converter");
        EXPECT_TRUE(box.Lab_Descr->font().bold());
        EXPECT_EQ(box.Lab_Descr->font().pointSize(), 12);
        EXPECT_EQ(box.Lab_Version->text(), "V1.0 (Build 0.3)");
        EXPECT_EQ(box.Lab_Copyright->text(), QString(AboutNotice));
        EXPECT_EQ(box.Lab_Web->text(), QString(AboutWebAddress));
        EXPECT_EQ(box.Lab_EMail->text(), QString(AboutMailAddress));
        EXPECT_TRUE(box.Lab_EMail->text().startsWith("mailto:"));
        ASSERT_FALSE(box.Img_ApplIcon->pixmap().isNull());
        EXPECT_EQ(box.font().pointSize(), 8);
        // The designed size at 8 points; the box may be enlarged but has no minimise or maximise box.
        EXPECT_EQ(box.size(), QSize(298, 290));
        // The minimum equals the designed size and both maxima are larger, so the box may grow but
        // never shrink below its design.
        EXPECT_EQ(box.minimumSize(), box.size());
        EXPECT_GT(box.maximumWidth(), box.width());
        EXPECT_GT(box.maximumHeight(), box.height());
        EXPECT_FALSE(box.windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(box.But_Ok->text(), "OK");
        EXPECT_TRUE(box.But_Ok->isDefault());
    });
}

TEST_F(AboutBoxTest, EveryTextFitsItsLabelAndEveryPartLiesInsideItsPanel) {
    WithAboutBox([](Tfrm_About& box) {
        for (QLabel* label : {box.Lab_Descr, box.Lab_Version, box.Lab_Copyright, static_cast<QLabel*>(box.Lab_Web),
                              static_cast<QLabel*>(box.Lab_EMail)}) {
            SCOPED_TRACE(label->objectName().toStdString());
            // Each label must hold its whole text at its own width, and must lie inside its parent
            // panel's content area.
            const QRect needed = NeededRect(label);
            EXPECT_LE(needed.width(), label->width());
            EXPECT_LE(needed.height(), label->height());
            EXPECT_TRUE(label->parentWidget()->contentsRect().contains(label->geometry()));
        }
        // The description shows its two lines.
        EXPECT_GE(NeededRect(box.Lab_Descr).height(), 2 * box.Lab_Descr->fontMetrics().lineSpacing());
        for (QWidget* part : {static_cast<QWidget*>(box.Pnl_Descr), static_cast<QWidget*>(box.Pnl_Copyright),
                              static_cast<QWidget*>(box.But_Ok)}) {
            SCOPED_TRACE(part->objectName().toStdString());
            EXPECT_TRUE(box.rect().contains(part->geometry()));
        }
        EXPECT_LE(box.Pnl_Descr->geometry().bottom(), box.Pnl_Copyright->geometry().top());
        EXPECT_LE(box.Pnl_Copyright->geometry().bottom(), box.But_Ok->geometry().top());
        EXPECT_LE(box.Lab_Copyright->geometry().bottom(), box.Lab_Web->geometry().top());
        EXPECT_LE(box.Lab_Web->geometry().bottom(), box.Lab_EMail->geometry().top());
        // The OK button is centred horizontally, allowing 2 pixels for rounding, and wide enough
        // for its caption.
        EXPECT_LE(std::abs(box.But_Ok->geometry().center().x() - box.width() / 2), 2);
        EXPECT_LE(box.But_Ok->fontMetrics().horizontalAdvance("OK"), box.But_Ok->width());
    });
}

// On a dark theme the links must stay readable: they take the theme's link colour.
TEST_F(AboutBoxTest, LinksTakeThePalettesLinkColour) {
    // The palette is saved so that it can be restored at the end; the checks inside use only
    // EXPECT, so the restore is always reached.
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    // Orange differs from both the window and the text colour, so any orange pixel can only come
    // from the link colour.
    dark.setColor(QPalette::Link, QColor(255, 160, 0));
    QApplication::setPalette(dark);
    WithAboutBox([](Tfrm_About& box) {
        for (QLabel* link : {static_cast<QLabel*>(box.Lab_Web), static_cast<QLabel*>(box.Lab_EMail)}) {
            SCOPED_TRACE(link->objectName().toStdString());
            EXPECT_EQ(link->foregroundRole(), QPalette::Link);
            EXPECT_TRUE(link->font().underline());
            // The text is drawn in the link colour.
            const QImage image = link->grab().toImage();
            // Only pixels of exactly that orange are counted, so a small threshold of more than 10
            // is enough to show the text was drawn in the link colour.
            int orange = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    orange += QColor(image.pixel(x, y)) == QColor(255, 160, 0);
            EXPECT_GT(orange, 10);
        }
    });
    QApplication::setPalette(before);
}

TEST_F(AboutBoxTest, EnterClosesTheBox) {
    auto window = MakeWindow();
    bool closedByEnter = false;
    TModalScript modals;
    modals.Then([&](QWidget* modal) {
        // Return should close the box through its default button; visibility is read right after
        // the key, and the box is closed by hand if it stayed open.
        QTest::keyClick(modal, Qt::Key_Return);
        closedByEnter = !modal->isVisible();
        if (modal->isVisible())
            modal->close();
    });
    window->Mnu_About->trigger();
    EXPECT_TRUE(closedByEnter);
}

// One link case: the object name of the clicked label, the URL it must open, and whether the
// opener reports success.
struct LinkCase {
    const char* label;
    const char* address;
    bool opens;
};

class AboutBoxLinkTest : public AboutBoxTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(AboutBoxLinkTest, ClickOpensTheCaptionAndLeavesTheBoxOpenAndTheCursorNormal) {
    const LinkCase& c = GetParam();
    // The opener below returns FOpenSucceeds, so this case decides whether the open succeeds or
    // fails.
    FOpenSucceeds = c.opens;
    std::vector<Qt::CursorShape> cursorWhileOpening;
    SetUrlOpener([&](const QUrl& url) {
        FOpened.push_back(url);
        const QCursor* cursor = QApplication::overrideCursor();
        // Records the override cursor at the moment of opening; no override cursor counts as the
        // normal arrow.
        cursorWhileOpening.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
        return FOpenSucceeds;
    });
    WithAboutBox([&](Tfrm_About& box) {
        auto* label = box.findChild<QLabel*>(c.label);
        ASSERT_NE(label, nullptr);
        QTest::mouseClick(label, Qt::LeftButton);
        EXPECT_TRUE(box.isVisible());
        // Once the click is handled, no override cursor may remain.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    });
    ASSERT_EQ(FOpened.size(), 1u);
    EXPECT_EQ(FOpened[0], QUrl(c.address));
    // Exactly one open, made under a wait cursor.
    EXPECT_EQ(cursorWhileOpening, std::vector<Qt::CursorShape>{Qt::WaitCursor});
    // A successful open reports nothing; a failed one gives a single report whose message quotes
    // the address.
    if (c.opens) {
        EXPECT_TRUE(FReports.empty());
    } else {
        ASSERT_EQ(FReports.size(), 1u);
        EXPECT_EQ(FReports[0].Caption, "Nalliuq");
        EXPECT_EQ(FReports[0].Message, std::string("The desktop could not open \"") + c.address + "\"");
    }
}

// Each of the two links, once with the open succeeding and once with it failing.
INSTANTIATE_TEST_SUITE_P(Links, AboutBoxLinkTest,
                         ::testing::Values(LinkCase{"Lab_Web", AboutWebAddress, true},
                                           LinkCase{"Lab_EMail", AboutMailAddress, true},
                                           LinkCase{"Lab_Web", AboutWebAddress, false},
                                           LinkCase{"Lab_EMail", AboutMailAddress, false}));

TEST_F(AboutBoxTest, TheErrorOfAFailedLinkIsShownOverTheStillOpenBox) {
    // An empty reporter restores the real report, so a failed open shows a message box as a
    // further modal.
    SetErrorReporter({}); // the real report
    FOpenSucceeds = false;
    QString reportText;
    bool boxOpenUnderReport = false, boxOpenAfterReport = false;
    Tfrm_About* about = nullptr;
    auto window = MakeWindow();
    // The box, the report over it, then the box again when the report has closed.
    TModalScript modals;
    // The steps run for the modals in the order they appear: the About box, the report over it,
    // then the About box once more after the report closes.
    modals
        .Then([&](QWidget* modal) {
            about = ModalAs<Tfrm_About>(modal);
            // The web link's open fails, which brings up the report.
            if (about)
                QTest::mouseClick(about->Lab_Web, Qt::LeftButton);
        })
        .Then([&](QWidget* report) {
            auto* box = ModalAs<QMessageBox>(report);
            if (!box)
                return;
            reportText = box->text();
            // The report must be parented to the About box while the box stays visible beneath it.
            boxOpenUnderReport = about && about->isVisible() && report->parentWidget() == about;
            report->close();
        })
        .Then([&](QWidget* modal) {
            // After the report closes, the About box must be the active modal again; closing it
            // ends the About command.
            boxOpenAfterReport = modal == about && modal->isVisible();
            modal->close();
        });
    window->Mnu_About->trigger();
    EXPECT_EQ(reportText, QString("The desktop could not open \"%1\"").arg(AboutWebAddress));
    EXPECT_TRUE(boxOpenUnderReport);
    EXPECT_TRUE(boxOpenAfterReport);
}
