// Ini-file reader: single settings read from the file that one environment variable names.
// Every lookup reads the variable anew, opens the file, reads it from the start in pieces of
// at most INI_PIECE_MAX characters (each piece tested as a line of its own), and closes it.
// Section headers "[name]" and keys match as case-insensitive prefixes; a section ends at the
// next piece that begins with "["; the value is the text after the first "=" of the first
// matching key piece, less that piece's last character (normally the newline). Nothing is
// trimmed. Each lookup that opens its file writes the trace line
// "get_ini: [section]<key>=<value>", with "****" in place of the value of "DatabaseId" and of
// every key containing "Password".
#pragma once

// Result of a lookup that found nothing, or a value that is not a number.
constexpr int INI_NOTFOUND = -1;
// Longest environment-variable name kept; a longer one is cut.
constexpr int INI_ENVNAME_MAX = 16;
// Longest piece of a line read at a time.
constexpr int INI_PIECE_MAX = 79;
// Longest value: a piece less its cut last character, a one-character key and the "=".
constexpr int INI_VALUE_MAX = INI_PIECE_MAX - 3;

// Names the environment variable whose value is the path of the ini file for every later
// lookup of the process (cut to INI_ENVNAME_MAX characters).
void ini_SetEnvVarName(const char *name);

// Copies the value of key in section into dest, which needs INI_VALUE_MAX + 1 bytes, and
// gives 0. Gives INI_NOTFOUND with dest untouched when the key is missing or empty, the
// variable is not set ("Cannot find environment var \"NAME\"" traced), the file cannot be
// opened (an error line), or the section, the key or its "=" is not there.
int ini_DMSGetStr(const char *section, const char *key, char *dest);

// Like ini_DMSGetStr, but reads the value as a decimal long (leading blanks and a sign
// allowed, reading stops at the first non-digit: "123abc" gives 123) into *value and gives 0.
// A value without a digit, or one outside the range of long, gives INI_NOTFOUND and leaves
// *value untouched.
int ini_DMSGetInt(const char *section, const char *key, long *value);

// Looks key up in section of the file at path. Gives a pointer to the value inside the
// module's line buffer, valid until the next lookup of any key, or nullptr when any argument
// is missing, the file cannot be opened (error line "ERROR get_ini: Cannot open file PATH"),
// or the section, the key or its "=" is not there.
char *ini_get_str(const char *path, const char *section, const char *key);
