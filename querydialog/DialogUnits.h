#pragma once

// Dialog units: the windows are designed in pixels for the 8-point size of the dialog's font,
// and every position and size is taken over to the font the dialog really has by the ratio of
// the average character widths (across) and of the character heights (down), as dialogs laid
// out in dialog units are. At 8 points the design pixels come out unchanged.

#include <QFont>
#include <QRect>

class TDialogUnits {
public:
    static constexpr double DesignPointSize = 8.0;

    explicit TDialogUnits(const QFont& font);

    // Design pixels to pixels of the font, rounded to the nearest.
    int X(int designPixels) const;
    int Y(int designPixels) const;
    QRect Rect(int left, int top, int width, int height) const;

    double ScaleX() const { return FScaleX; }
    double ScaleY() const { return FScaleY; }

    // The average width of the letters A-Z and a-z, and the height of a line, in pixels.
    static double AverageCharWidth(const QFont& font);
    static int CharHeight(const QFont& font);

private:
    double FScaleX = 1.0;
    double FScaleY = 1.0;
};
