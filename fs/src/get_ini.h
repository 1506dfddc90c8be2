// Ini-file lookup of the file-server library. Every lookup opens the file, reads it from the
// start in pieces of at most GET_INI_PIECE_MAX characters (each piece counts as a line), and
// closes it. Section header "[name]" and key match case-insensitively as prefixes; a section
// ends at the next line beginning with "["; the value is the text after the first "=" of the
// first matching key line, less that line's last character. Nothing is trimmed.
#pragma once

// Longest piece of a line read at a time.
constexpr int GET_INI_PIECE_MAX = 79;
// Longest section name: the header adds "[" and "]" within one line.
constexpr int GET_INI_SECTION_MAX = 78;

// Value of key in section of the file at path, pointing into a static line buffer that the
// next lookup overwrites; copy or convert it at once. nullptr when an argument is nullptr
// ("ERROR get_ini: NULL parameter" on standard error), the file cannot be opened
// ("ERROR get_ini: Cannot open file PATH" on standard error), or, without a message, when the
// section, the key or the "=" of its line is not there.
char *get_ini(const char *path, const char *section, const char *key);
