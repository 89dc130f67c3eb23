#pragma once

#include "core/vault/entry.h"

#include <QByteArray>
#include <QString>

namespace ombrel::cli {

// Text from the vault or an imported file made safe for a terminal: every control character (C0,
// DEL, C1) other than a kept line break becomes U+FFFD, so stored text cannot move the cursor,
// change colours or send terminal escape sequences. Line breaks ("\n") are kept only when
// keepLineBreaks is set.
[[nodiscard]] QString printable(const QString& text, bool keepLineBreaks = false);
// printable(text) in double quotes, for messages.
[[nodiscard]] QString quoted(const QString& text);

// Standard output, UTF-8, unbuffered from the caller's view (each call writes through).
void writeOut(const QByteArray& bytes);
void writeOutLine(const QString& line);
// One JSON value and a line end. Text that is not valid UTF-8 is replaced, never refused.
void writeJson(const Json& json);

// The `ls` forms of an entry: a line of tab-separated id, title, username and web address, with a
// fifth column "*" for a favourite; and the JSON object {"id","title","username","url","favorite"}.
[[nodiscard]] QString listLine(const Entry& entry);
[[nodiscard]] Json listJson(const Entry& entry);

// The `show` forms of an entry. Without reveal the password and the earlier passwords of the history
// and the one-time-password secret are left out (JSON: the "password" members and "totp" are omitted).
[[nodiscard]] QString detailText(const Entry& entry, bool reveal);
[[nodiscard]] Json detailJson(const Entry& entry, bool reveal);

} // namespace ombrel::cli
