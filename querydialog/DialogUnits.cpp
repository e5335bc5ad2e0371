/*
 * Derives two scale factors by comparing the dialog's font with the same font at DesignPointSize:
 * one from average letter widths, one from line heights. It then multiplies design pixels by them.
 * A font without a point size keeps both factors at 1.
 */
#include "querydialog/DialogUnits.h"

#include <QFontMetricsF>

#include <cmath>

namespace {

const char* const Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

} // namespace

TDialogUnits::TDialogUnits(const QFont& font) {
    // A font given in pixels has no point size to compare with: it is taken as designed.
    if (font.pointSizeF() <= 0)
        return;
    QFont design(font);
    design.setPointSizeF(DesignPointSize);
    // For example, an average width of 7.5 px against 6 px at 8 points gives FScaleX 1.25, so
    // X(100) is 125.
    FScaleX = AverageCharWidth(font) / AverageCharWidth(design);
    FScaleY = double(CharHeight(font)) / double(CharHeight(design));
}

int TDialogUnits::X(int designPixels) const {
    return int(std::lround(designPixels * FScaleX));
}

int TDialogUnits::Y(int designPixels) const {
    return int(std::lround(designPixels * FScaleY));
}

QRect TDialogUnits::Rect(int left, int top, int width, int height) const {
    return QRect(X(left), Y(top), X(width), Y(height));
}

double TDialogUnits::AverageCharWidth(const QFont& font) {
    // 52 is the number of letters in Alphabet.
    return QFontMetricsF(font).horizontalAdvance(QLatin1String(Alphabet)) / 52.0;
}

int TDialogUnits::CharHeight(const QFont& font) {
    return QFontMetrics(font).height();
}
