#pragma once

// The About box: program name, description, version, icon, a notice and two link labels.

#include <QDialog>
#include <QLabel>

#include <string>

class QFrame;
class QPushButton;

// A label that looks like a link (blue, underlined, hand cursor) and reports a left click.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool FPressed = false;
};

class Tfrm_About : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_About(QWidget* parent = nullptr);

    // Opens the caption of the clicked link label through the desktop. Raises EWin32Error when
    // the desktop cannot open it; the cursor is reset either way and the box stays open.
    void Lab_EMailClick(QObject* sender);

    QFrame* Pnl_Descr;
    QLabel* Img_ApplIcon;
    QLabel* Lab_Descr;
    QLabel* Lab_Version;
    QFrame* Pnl_Copyright;
    QLabel* Lab_Copyright;
    TLinkLabel* Lab_Web;
    TLinkLabel* Lab_EMail;
    QPushButton* But_Ok;
};

// The fixed notice and the two addresses that the box shows.
extern const char* const AboutNotice;
extern const char* const AboutWebAddress;
extern const char* const AboutMailAddress;

// Shows the box modally with `descr` ("\r\n" separates its lines) and `version`; returns when
// the user closes it. The box lives only for this call.
void ShowAboutBox(const std::string& descr, const std::string& version);
