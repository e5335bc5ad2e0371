#pragma once

// The About box: program name, description, version, icon, a notice and two link labels.

#include <QDialog>
#include <QLabel>

#include <string>

class QFrame;
class QPushButton;

// A label that looks like a link (the palette's link colour, underlined, hand cursor) and
// reports a left click.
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

    // Sizes the box to its contents: the designed size in dialog units of its font, or more
    // where the texts need it. Called again when the texts change.
    void FitContents();

    QFrame* Pnl_Descr = nullptr;
    QLabel* Img_ApplIcon = nullptr;
    QLabel* Lab_Descr = nullptr;
    QLabel* Lab_Version = nullptr;
    QFrame* Pnl_Copyright = nullptr;
    QLabel* Lab_Copyright = nullptr;
    TLinkLabel* Lab_Web = nullptr;
    TLinkLabel* Lab_EMail = nullptr;
    QPushButton* But_Ok = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Places the parts for a box `width` wide and at least `height` high; gives the least size
    // that holds them.
    QSize Arrange(int width, int height);

    int FLeastWidth = 0;
};

// The fixed notice and the two addresses that the box shows.
extern const char* const AboutNotice;
extern const char* const AboutWebAddress;
extern const char* const AboutMailAddress;

// Shows the box modally with `descr` ("\r\n" separates its lines) and `version`; returns when
// the user closes it. The box lives only for this call.
void ShowAboutBox(const std::string& descr, const std::string& version);
