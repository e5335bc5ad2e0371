// The About box, the Configure dialog, the generated dialog and the main window at the design
// font size and at larger ones: every label, link, check box and button lies inside the window
// and inside its own parent, and its text fits its rectangle. A picture of each dialog at each
// size goes into the test's output folder. Run again with QT_SCALE_FACTOR=2 by ctest.

#include "AppTestSupport.h"

#include "app/frmAbout.h"
#include "querydialog/QueryInfoFrm.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <climits>
#include <cstdlib>

namespace {

// Where the pictures go: the build folder's test-output/layout-scale-N.
QString PictureFolder() {
    // QT_SCALE_FACTOR=2 gives layout-scale-2, and an unset variable gives layout-scale-1, so the
    // pictures of the two runs are kept apart.
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    const QString folder = QString(QUILLAN_BINARY_DIR "/test-output/layout-scale-%1")
                               .arg(scale.isEmpty() ? QString("1") : QString::fromLatin1(scale));
    QDir().mkpath(folder);
    return folder;
}

QString WithoutMnemonic(QString text) {
    // "&&" is first parked as \x01 so that removing single '&' keeps it. "Save && &Exit" becomes
    // "Save & Exit".
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The rectangle of `widget` in `window`'s coordinates.
QRect InWindow(const QWidget* widget, const QWidget* window) {
    // The top left corner is mapped into the window, and the size is kept.
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// Checks every label, link, check box and button of `window`; `where` names it in failures.
void ExpectEverythingFits(QWidget* window, const std::string& where) {
    int checked = 0;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Hidden widgets take no room, so they are skipped.
        if (!widget->isVisibleTo(window))
            continue;
        const QString name = widget->objectName();
        SCOPED_TRACE(where + ": " + widget->metaObject()->className() + " " + name.toStdString());
        const QFontMetrics fm = widget->fontMetrics();
        bool isText = true;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty()) {
                isText = false; // a picture
            } else {
                // Only a label with a buddy treats '&' as a mnemonic; any other label shows the
                // '&' itself.
                const QString text = label->buddy() ? WithoutMnemonic(label->text()) : label->text();
                const QRect room = label->contentsRect();
                if (label->wordWrap()) {
                    // Word wrap: the text is laid out at the label's width with unlimited height,
                    // so the height it needs can be compared with the room it has.
                    const QRect needed = fm.boundingRect(QRect(0, 0, room.width(), INT_MAX),
                                                         int(label->alignment()) | Qt::TextWordWrap, text);
                    EXPECT_LE(needed.width(), room.width());
                    EXPECT_LE(needed.height(), room.height()) << text.toStdString();
                } else {
                    EXPECT_LE(fm.horizontalAdvance(text), room.width()) << text.toStdString();
                    // Without wrapping, each '\n' adds one line height.
                    EXPECT_LE(fm.height() * (text.count('\n') + 1), room.height()) << text.toStdString();
                }
            }
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(box);
            const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, box);
            const int spacing = box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, box);
            // A check box needs room for its indicator and the spacing beside its text.
            EXPECT_LE(fm.horizontalAdvance(WithoutMnemonic(box->text())) + indicator + spacing, box->width());
            EXPECT_LE(fm.height(), box->height());
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            EXPECT_LE(fm.horizontalAdvance(WithoutMnemonic(button->text())) + margin, button->width())
                << button->text().toStdString();
            EXPECT_LE(fm.height(), button->height());
        } else {
            isText = false;
        }
        if (!isText)
            continue;
        ++checked;
        EXPECT_TRUE(window->rect().contains(InWindow(widget, window)));
        const QWidget* parent = widget->parentWidget();
        // A frame's border lies outside its contentsRect. widget->geometry() is in the parent's
        // coordinates, like both rectangles.
        const QRect parentRoom = qobject_cast<const QFrame*>(parent) ? parent->contentsRect() : parent->rect();
        EXPECT_TRUE(parentRoom.contains(widget->geometry()));
    }
    // Fewer than three checked texts would mean the wrong window was checked, or none of its
    // parts.
    EXPECT_GT(checked, 2) << where << ": nothing to check";
}

// Runs `command` and, on the modal dialog it opens, the checks; saves the dialog's picture.
void CheckModal(const std::function<void()>& command, const QString& picture, const std::string& where) {
    bool seen = false;
    TModalScript modals;
    modals.Then([&](QWidget* modal) {
        seen = true;
        // The short wait lets the dialog be laid out and painted before it is measured and
        // grabbed.
        QTest::qWait(20); // laid out and painted
        ExpectEverythingFits(modal, where);
        EXPECT_TRUE(modal->grab().save(PictureFolder() + "/" + picture));
        // Rejecting ends the modal loop, so command() returns.
        TModalDriver::Reject(modal);
    });
    command();
    EXPECT_TRUE(seen) << where;
}

class LayoutTest : public TAppTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        TAppTest::SetUp();
        FFont = QApplication::font();
        QFont font = FFont;
        // Each run takes the point size from the parameter; the saved font comes back in TearDown.
        font.setPointSize(GetParam());
        QApplication::setFont(font);
    }
    void TearDown() override {
        QApplication::setFont(FFont);
        TAppTest::TearDown();
    }
    QString Size() const { return QString::number(GetParam()) + "pt"; }

    QFont FFont;
};

TEST_P(LayoutTest, AboutBoxConfigureAndGeneratedDialogHoldTheirTexts) {
    StoreSetting("HCW", WriteStandInCompiler());
    auto window = MakeWindow();
    window->show();
    CheckModal([&] { window->Mnu_About->trigger(); }, "about-" + Size() + ".png", "About");
    CheckModal([&] { window->Mnu_Configure->trigger(); }, "configure-" + Size() + ".png", "Configure");

    TShortString shortText("short");
    std::string name = "Somebody", notes = "one\ntwo", list = "1", editList = "a", path = "/p";
    std::int32_t count = 3;
    double date = 45000.5, time = 0.25, stamp = 45000.75;
    bool flag = true;
    // The descriptor has twelve fields, and the value list below matches them in order. The 't'
    // note, the eleventh, has no value, hence the nullptr.
    const std::string descriptor = "S,'&Name';s,'Short text';M,'Notes',3;I,'Count',1,10;D,'Date';T,'Time';"
                                   "&,'Date and time';B,'A check box with a longer caption';"
                                   "L,'Fixed list','Yes|1','No|0';l,'Editable list','a','b';"
                                   "t,'A longer note that wraps across both columns of the dialog, "
                                   "as notes do when they say more than a line can hold.';P,'Program path'";
    CheckModal(
        [&] {
            QueryInfo(
                "Every kind of field", 10, 30, descriptor,
                {&name, &shortText, &notes, &count, &date, &time, &stamp, &flag, &list, &editList, nullptr, &path});
        },
        "generated-" + Size() + ".png", "generated dialog");

    // The main window's status text.
    QTest::qWait(20);
    // Checks that the status text fits its panel and that the panel lies inside the status bar.
    const QLabel* status = window->StB_MainPanel;
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width());
    EXPECT_TRUE(window->StB_Main->rect().contains(status->geometry()));
    EXPECT_TRUE(window->grab().save(PictureFolder() + "/main-window-" + Size() + ".png"));
}

// Four font sizes; the name generator gives test names like "8pt".
INSTANTIATE_TEST_SUITE_P(FontSizes, LayoutTest, ::testing::Values(8, 11, 15, 20),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "pt"; });

// At the design size the texts stand where the designed pixel positions put them.
TEST_F(TAppTest, AtEightPointsTheAboutBoxKeepsItsDesignedPixels) {
    auto window = MakeWindow();
    TModalScript modals;
    modals.Then([&](QWidget* modal) {
        auto* box = ModalAs<Tfrm_About>(modal);
        if (!box)
            return;
        // At 8 points the parts keep the pixel positions they were designed at.
        EXPECT_EQ(box->Pnl_Descr->geometry(), QRect(8, 8, 281, 89));
        EXPECT_EQ(box->Lab_Descr->geometry(), QRect(64, 8, 201, 39));
        EXPECT_EQ(box->Lab_Version->geometry(), QRect(64, 48, 193, 33));
        EXPECT_EQ(box->Pnl_Copyright->geometry(), QRect(8, 104, 281, 153));
        EXPECT_EQ(box->Lab_Copyright->geometry(), QRect(16, 16, 249, 89));
        EXPECT_EQ(box->Lab_Web->geometry().topLeft(), QPoint(16, 112));
        EXPECT_EQ(box->Lab_EMail->geometry().topLeft(), QPoint(16, 128));
        EXPECT_EQ(box->But_Ok->geometry(), QRect(111, 260, 75, 25));
        // Enlarged, the notice panel takes the height and the button stays in the middle.
        box->resize(398, 390);
        QTest::qWait(20);
        EXPECT_EQ(box->Pnl_Copyright->geometry(), QRect(8, 104, 381, 253));
        EXPECT_EQ(box->But_Ok->geometry(), QRect(161, 360, 75, 25));
        // Closing ends the About box's modal loop.
        box->close();
    });
    window->Mnu_About->trigger();
}

} // namespace
