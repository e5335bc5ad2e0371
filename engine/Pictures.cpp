#include "engine/QuillanUtil.h"

// Placeholder until the picture rules land: every picture is copied through.
void ConvertPicture(const THandOver& h) {
    h.Output.append(h.Line, h.KeywordPos - 1, h.PosAfter - h.KeywordPos);
}
