#include "engine/QuillanUtil.h"

// Placeholder until the field rules land: every field is copied through.
void RewriteField(const THandOver& h) {
    h.Output.append(h.Line, h.KeywordPos - 1, h.PosAfter - h.KeywordPos);
}
