#include "dmsutils.h"

#include "log.h"

static char sQuoteValues[DU_RING_SLOTS][DU_SLOT_SIZE];
static int sCurrQuote = 0;

static_assert(DU_QUOTE_MAX + 1 == DU_SLOT_SIZE, "a slot holds its longest text and a terminator");

namespace {

char *nextSlot()
{
    sCurrQuote = (sCurrQuote + 1) % DU_RING_SLOTS;
    return sQuoteValues[sCurrQuote];
}

// Writes the literal of text into slot, taking characters only while the literal, closing
// quote included, still fits; a quote goes in with its double or not at all.
void quoteInto(char *slot, const char *text)
{
    int out = 0;
    slot[out++] = '\'';
    for (const char *p = text; *p; ++p) {
        int width = *p == '\'' ? 2 : 1;
        if (out + width + 1 > DU_QUOTE_MAX)
            break;
        slot[out++] = *p;
        if (width == 2)
            slot[out++] = '\'';
    }
    slot[out++] = '\'';
    slot[out] = '\0';
}

}  // namespace

char *du_AddQuotes(const char *text)
{
    if (text == nullptr)
        text = "";
    _DBGLog("du_AddQuotes: >%s<", text);
    char *slot = nextSlot();
    quoteInto(slot, text);
    _DBGLog("du_AddQuotes: >%s<", slot);
    return slot;
}

char *du_RemoveQuotes(const char *literal)
{
    if (literal == nullptr)
        literal = "";
    char *slot = nextSlot();
    int out = 0;
    for (const char *p = literal; *p && out < DU_QUOTE_MAX; ++p) {
        if (*p != '\'') {
            slot[out++] = *p;
            continue;
        }
        if (p == literal)
            continue;
        if (p[1] == '\0')
            break;
        slot[out++] = '\'';
        ++p;  // the quote's partner, whatever it is, is skipped
    }
    slot[out] = '\0';
    return slot;
}
