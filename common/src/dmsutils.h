// SQL-literal quoting. A quoted literal is a single quote, the text with every single quote
// doubled, and a closing single quote; nothing else is escaped. Results come from a ring of
// DU_RING_SLOTS static buffers: a result stays intact through the next nine calls of either
// operation and is overwritten by the tenth.
#pragma once

// Slots in the result ring, bytes per slot, and the longest text a slot holds.
constexpr int DU_RING_SLOTS = 10;
constexpr int DU_SLOT_SIZE = 255;
constexpr int DU_QUOTE_MAX = DU_SLOT_SIZE - 1;

// Gives text as a quoted literal in the next ring slot. When the whole literal would be
// longer than DU_QUOTE_MAX characters, only as much of text is taken as fits with the closing
// quote, never half of a doubled quote, so the result is always a complete literal. Writes
// the trace line "du_AddQuotes: >TEXT<" before and again with the result after. A null text
// counts as empty.
char *du_AddQuotes(const char *text);

// Gives the plain text of a quoted literal in the next ring slot: a leading and a trailing
// single quote are dropped, any other single quote stands for one quote and skips the
// character after it. A result longer than DU_QUOTE_MAX characters is cut there. A null
// literal counts as empty.
char *du_RemoveQuotes(const char *literal);
