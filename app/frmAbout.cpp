/*
 * Builds the About box and lays it out by hand in dialog units of its font, so the whole box
 * scales with the font. The constructor creates two etched panels with their labels, the link
 * labels and the OK button, then calls FitContents, which fixes the least width and size through
 * Arrange. Arrange is run again on every resize and refitted on a font change. Each laid-out
 * height is the larger of the designed height and what the wrapped text needs. ShowAboutBox fills
 * in the texts, refits before loading the icon at a size taken from the laid-out icon label, and
 * runs the box modally.
 */
#include "app/frmAbout.h"

#include "app/DesktopServices.h"
#include "app/ErrorReport.h"
#include "querydialog/DialogUnits.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QUrl>

#include <algorithm>
#include <cmath>

const char* const AboutNotice = "Quillan turns word-processor RTF documents into help-file sources and starts the help "
                                "compiler on them.\n\n"
                                "Copyright (c) the Quillan developers.\n"
                                "Provided as is, without any warranty.";
const char* const AboutWebAddress = "https://www.example.com/quillan";
const char* const AboutMailAddress = "mailto:quillan@example.com";

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    // The theme's link colour, also after the palette changes (a dark theme, say).
    setForegroundRole(QPalette::Link);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
    // A click counts only when the left button is both pressed and released on this label; other
    // buttons clear the flag.
    FPressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the label's rectangle cancels the click, like a push button.
    const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    FPressed = false;
    event->accept();
    if (click)
        emit clicked();
}

namespace {

// Plain text, so that a caption is never read as rich text or markup.
QLabel* MakeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QFrame* MakePanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    // A raised inner and lowered outer bevel: an etched box.
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setMidLineWidth(0);
    return panel;
}

QString ToDisplay(const std::string& text) {
    // The texts arrive as bytes in the local encoding; Windows line ends are reduced to the single
    // newline that the label breaks on.
    QString result = QString::fromLocal8Bit(text);
    result.replace("\r\n", "\n");
    return result;
}

} // namespace

Tfrm_About::Tfrm_About(QWidget* parent) : QDialog(parent) {
    setObjectName("frm_About");
    setWindowTitle("About");
    // No minimise or maximise box; the box may be enlarged.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(QApplication::font());

    Pnl_Descr = MakePanel(this, "Pnl_Descr");

    Img_ApplIcon = MakeLabel(Pnl_Descr, "Img_ApplIcon");
    Img_ApplIcon->setAlignment(Qt::AlignCenter);

    Lab_Descr = MakeLabel(Pnl_Descr, "Lab_Descr");
    // 12 points bold at the 8-point design size: one and a half times the dialog's font.
    QFont bold = font();
    bold.setPointSizeF(font().pointSizeF() * 12.0 / 8.0);
    bold.setBold(true);
    Lab_Descr->setFont(bold);
    Lab_Descr->setWordWrap(true);
    Lab_Descr->setText("Descr");

    Lab_Version = MakeLabel(Pnl_Descr, "Lab_Version");
    Lab_Version->setWordWrap(true);
    Lab_Version->setText("Version");

    Pnl_Copyright = MakePanel(this, "Pnl_Copyright");

    Lab_Copyright = MakeLabel(Pnl_Copyright, "Lab_Copyright");
    Lab_Copyright->setWordWrap(true);
    Lab_Copyright->setText("Copyright");

    // The link labels carry their whole target in their caption.
    const auto makeLink = [&](const char* name, const char* address) {
        auto* link = new TLinkLabel(Pnl_Copyright);
        link->setObjectName(name);
        link->setText(address);
        // The handler runs through RunHandler, not directly, so that an error it raises is handed
        // on there.
        connect(link, &TLinkLabel::clicked, this, [this, link] { RunHandler([&] { Lab_EMailClick(link); }); });
        return link;
    };
    Lab_Web = makeLink("Lab_Web", AboutWebAddress);
    Lab_EMail = makeLink("Lab_EMail", AboutMailAddress);

    But_Ok = new QPushButton("OK", this);
    But_Ok->setObjectName("But_Ok");
    But_Ok->setDefault(true);
    But_Ok->setAutoDefault(true);
    connect(But_Ok, &QPushButton::clicked, this, &QDialog::accept);

    FitContents();
}

void Tfrm_About::FitContents() {
    const TDialogUnits units(font());
    // The least width: the designed one, or what the links and the button need.
    int width = units.X(298);
    for (QLabel* link : {static_cast<QLabel*>(Lab_Web), static_cast<QLabel*>(Lab_EMail)})
        width = std::max(width, link->sizeHint().width() + units.X(16) * 2 + units.X(17));
    FLeastWidth = width;
    // A height of 0 lets every part take only its own needed height, so the returned size is the
    // least one.
    const QSize least = Arrange(width, 0);
    setMinimumSize(least);
    resize(least);
}

void Tfrm_About::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Arrange never goes below the least width, even if the window system gives a narrower size.
    // The real height is passed so that extra height can be handed out.
    Arrange(std::max(width(), FLeastWidth), height());
}

void Tfrm_About::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The null check matters because setFont in the constructor raises a font change before the
    // panels exist.
    if (event->type() == QEvent::FontChange && Pnl_Descr)
        FitContents();
}

QSize Tfrm_About::Arrange(int width, int height) {
    const TDialogUnits units(font());
    // The height a label needs at a width, or its designed height where that is more.
    const auto labelHeight = [](QLabel* label, int labelWidth, int designed) {
        // Word-wrapping labels report their height for the given width. The others report their
        // single-line height.
        const int needed = label->wordWrap() ? label->heightForWidth(labelWidth) : label->sizeHint().height();
        return std::max(designed, needed);
    };
    const int panelLeft = units.X(8);
    const int panelWidth = width - units.X(17);

    // The description panel: icon, description and version.
    Img_ApplIcon->setGeometry(units.X(16), units.Y(16), std::max(units.X(41), 36), std::max(units.Y(41), 36));
    const int descrWidth = panelWidth - units.X(80);
    Lab_Descr->setGeometry(units.X(64), units.Y(8), descrWidth, labelHeight(Lab_Descr, descrWidth, units.Y(39)));
    const int versionWidth = panelWidth - units.X(88);
    // geometry().bottom() is the last pixel row (top + height - 1), hence the +1 here and below.
    const int versionTop = std::max(units.Y(48), Lab_Descr->geometry().bottom() + 1 + units.Y(1));
    Lab_Version->setGeometry(units.X(64), versionTop, versionWidth,
                             labelHeight(Lab_Version, versionWidth, units.Y(33)));
    const int descrHeight = std::max({units.Y(89), Lab_Version->geometry().bottom() + 1 + units.Y(8),
                                      Img_ApplIcon->geometry().bottom() + 1 + units.Y(8)});
    Pnl_Descr->setGeometry(panelLeft, units.Y(8), panelWidth, descrHeight);

    // The notice panel: the notice and the two links below it.
    const int noticeWidth = panelWidth - units.X(32);
    Lab_Copyright->setGeometry(units.X(16), units.Y(16), noticeWidth,
                               labelHeight(Lab_Copyright, noticeWidth, units.Y(89)));
    // The links start at their designed place, or lower when the notice text grows. Each later
    // link starts Y(3) below the one before.
    int linkTop = std::max(units.Y(112), Lab_Copyright->geometry().bottom() + 1 + units.Y(7));
    for (QLabel* link : {static_cast<QLabel*>(Lab_Web), static_cast<QLabel*>(Lab_EMail)}) {
        const QSize hint = link->sizeHint();
        link->setGeometry(units.X(16), linkTop, std::min(hint.width(), noticeWidth),
                          std::max(units.Y(13), hint.height()));
        linkTop = link->geometry().bottom() + 1 + units.Y(3);
    }
    const int copyrightTop = Pnl_Descr->geometry().bottom() + 1 + units.Y(7);
    int copyrightHeight = std::max(units.Y(153), Lab_EMail->geometry().bottom() + 1 + units.Y(12));

    // The button below, in the middle.
    // 75 x 25 at the design size, or as large as the caption needs.
    const QFontMetrics metrics(But_Ok->font());
    const QSize buttonSize(std::max(units.X(75), metrics.horizontalAdvance(But_Ok->text()) + units.X(16)),
                           std::max(units.Y(25), metrics.height() + units.Y(8)));
    const int below = units.Y(3) + buttonSize.height() + units.Y(5);
    // Height beyond what the box needs goes to the notice panel.
    copyrightHeight = std::max(copyrightHeight, height - copyrightTop - below);
    Pnl_Copyright->setGeometry(panelLeft, copyrightTop, panelWidth, copyrightHeight);
    const int buttonTop = Pnl_Copyright->geometry().bottom() + 1 + units.Y(3);
    But_Ok->setGeometry((width - buttonSize.width()) / 2, buttonTop, buttonSize.width(), buttonSize.height());
    // The least height is the button's bottom plus a Y(5) margin.
    return QSize(width, buttonTop + buttonSize.height() + units.Y(5));
}

void Tfrm_About::Lab_EMailClick(QObject* sender) {
    const auto* label = qobject_cast<QLabel*>(sender);
    // A sender that is not a label is ignored.
    if (!label)
        return;
    // What is shown is what is opened.
    OpenDesktopUrl(QUrl(label->text()));
}

void ShowAboutBox(const std::string& descr, const std::string& version) {
    Tfrm_About box;
    box.Lab_Descr->setText(ToDisplay(descr));
    box.Lab_Version->setText(ToDisplay(version));
    box.Lab_Copyright->setText(AboutNotice);
    // The layout is refitted here because the label heights depend on the texts just set.
    box.FitContents();
    // 32 pixels at the design size, larger with the font.
    const int side = std::min(box.Img_ApplIcon->width(), box.Img_ApplIcon->height()) * 32 / 41;
    box.Img_ApplIcon->setPixmap(QApplication::windowIcon().pixmap(side, side));
    // The box is on the stack, so it is destroyed when exec returns.
    box.exec();
}
