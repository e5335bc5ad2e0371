#include "app/frmAbout.h"

#include "app/DesktopServices.h"
#include "app/ErrorReport.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QMouseEvent>
#include <QPushButton>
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
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    setPalette(pal);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
    FPressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    FPressed = false;
    event->accept();
    if (click)
        emit clicked();
}

namespace {

// The box is laid out in pixels for a font whose lines are 13 pixels high; with a taller font
// every position and size grows by the same factor, so that the texts keep fitting.
constexpr int DesignLineHeight = 13;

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
    QString result = QString::fromLocal8Bit(text);
    result.replace("\r\n", "\n");
    return result;
}

} // namespace

Tfrm_About::Tfrm_About(QWidget* parent) : QDialog(parent) {
    setObjectName("frm_About");
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    QFont f = QApplication::font();
    f.setPointSize(8);
    setFont(f);

    const double scale = std::max(1.0, double(fontMetrics().height()) / DesignLineHeight);
    const auto px = [scale](int v) { return int(std::lround(v * scale)); };
    const auto place = [&px](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(px(left), px(top), px(width), px(height));
    };

    Pnl_Descr = MakePanel(this, "Pnl_Descr");
    place(Pnl_Descr, 8, 8, 281, 89);

    Img_ApplIcon = MakeLabel(Pnl_Descr, "Img_ApplIcon");
    Img_ApplIcon->setAlignment(Qt::AlignCenter);
    place(Img_ApplIcon, 16, 16, 41, 41);

    Lab_Descr = MakeLabel(Pnl_Descr, "Lab_Descr");
    QFont bold = f;
    bold.setPointSize(12);
    bold.setBold(true);
    Lab_Descr->setFont(bold);
    Lab_Descr->setWordWrap(true);
    Lab_Descr->setText("Descr");
    place(Lab_Descr, 64, 8, 201, 39);

    Lab_Version = MakeLabel(Pnl_Descr, "Lab_Version");
    Lab_Version->setWordWrap(true);
    Lab_Version->setText("Version");
    place(Lab_Version, 64, 48, 193, 33);

    Pnl_Copyright = MakePanel(this, "Pnl_Copyright");
    place(Pnl_Copyright, 8, 104, 281, 153);

    Lab_Copyright = MakeLabel(Pnl_Copyright, "Lab_Copyright");
    Lab_Copyright->setWordWrap(true);
    Lab_Copyright->setText("Copyright");
    place(Lab_Copyright, 16, 16, 249, 89);

    // The link labels carry their whole target in their caption and are as wide as it is.
    const auto makeLink = [&](const char* name, const char* address, int top) {
        auto* link = new TLinkLabel(Pnl_Copyright);
        link->setObjectName(name);
        link->setText(address);
        const int width = std::max(px(118), link->fontMetrics().horizontalAdvance(link->text()) + 2);
        link->setGeometry(px(16), px(top), width, std::max(px(13), link->fontMetrics().height()));
        connect(link, &TLinkLabel::clicked, this, [this, link] { RunHandler([&] { Lab_EMailClick(link); }); });
        return link;
    };
    Lab_Web = makeLink("Lab_Web", AboutWebAddress, 112);
    Lab_EMail = makeLink("Lab_EMail", AboutMailAddress, 128);

    But_Ok = new QPushButton("OK", this);
    But_Ok->setObjectName("But_Ok");
    But_Ok->setDefault(true);
    But_Ok->setAutoDefault(true);
    place(But_Ok, 111, 260, 75, 25);
    connect(But_Ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(px(298), px(290));
}

void Tfrm_About::Lab_EMailClick(QObject* sender) {
    const auto* label = qobject_cast<QLabel*>(sender);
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
    box.Img_ApplIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    box.exec();
}
