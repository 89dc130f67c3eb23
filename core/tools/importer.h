#pragma once

#include "core/base/local_time.h"
#include "core/vault/entry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ombrel {

// What importing a CSV password export would add. An immutable value; nothing is written by a
// preview. existing + withoutPassword + newEntries.size() is the number of data rows.
struct ImportPreview {
    QList<Entry> newEntries; // in the order of their rows
    int existing = 0;        // rows whose login the vault, or an earlier row, already holds
    int withoutPassword = 0; // rows whose password cell is empty or missing
};

// Exports above this size are refused with FormatError("File too large"): real exports of even
// very large vaults stay far below it, and it bounds what a hostile or mistaken file can make us
// hold in memory (the text, its UTF-16 copy and the entries built from it).
inline constexpr qint64 kMaxCsvFileBytes = 32 * 1024 * 1024;

// A preview that would add more entries than this fails with FormatError("Too many entries"). Tiny
// rows ("a\nb\n...") could otherwise turn even a file within kMaxCsvFileBytes into millions of
// entries and gigabytes of memory; real vaults stay far below it.
inline constexpr qsizetype kMaxImportEntries = 250'000;

// Reads a CSV export as UTF-8 text (decodeCsvFile). Synchronous, any thread.
// Throws FileError when the file cannot be opened or read, FormatError("File too large") above
// kMaxCsvFileBytes (checked while reading, so a file that grows or a device without a size is
// bounded too) and FormatError("Not UTF-8 text") for invalid UTF-8.
[[nodiscard]] QString readCsvFile(const QString& path);

// Decodes a whole file's bytes as strict UTF-8: overlong forms, encoded surrogates, code points
// above U+10FFFF and a sequence cut off at the end throw FormatError("Not UTF-8 text"). A leading
// byte-order mark is kept as U+FEFF (parseCsv drops it). Throws FormatError("File too large") above
// kMaxCsvFileBytes.
[[nodiscard]] QString decodeCsvFile(const QByteArray& bytes);

// Splits CSV text into rows of fields. Never fails; works in UTF-16 code units:
// - one leading U+FEFF is dropped;
// - a double quote opens a quoted section anywhere in a field (text before it stays); inside, ""
//   is one quote and commas, CR and LF are text; a quote followed by anything else closes it; a
//   quote never closed runs to the end of the text;
// - outside quotes a comma ends a field; LF, CR or CR LF ends a row;
// - a row that is exactly one empty field (a blank line) is dropped; a last row without a line end
//   is kept; nothing is trimmed and rows may differ in length.
// Memory: the result holds every field; previewImport does not build this list.
[[nodiscard]] QList<QStringList> parseCsv(const QString& text);

// Reads the export's header row and turns each data row into a new entry, unless its password is
// empty (withoutPassword) or the vault or an earlier row holds the same login (existing): same
// domain of the URL (Entry::domainOf) and same user name, both case-insensitive, and the same
// password exactly.
//
// Header cells are compared trimmed and lower-cased; for each field the first name in its list that
// some cell carries wins, and of several such cells the leftmost:
//   password: password, login_password           (required)
//   title:    name, title, login_name
//   url:      url, login_uri, website
//   username: username, login_username, user     (a row whose user name is empty takes the cell of
//             an "email" column instead: exports that keep e-mail and user name apart)
//   notes:    note, notes, extra, comment
//   totp:     totp, login_totp, otpauth           (the one-time-password secret, kept as written)
// URL, user name, title and notes are trimmed; the password is kept exactly. A row without a title
// is titled by the URL's domain, else by the user name, else "Tanpa nama". New entries get a fresh
// id (Entry::newId) and now as created, updated and password-changed time.
//
// A text whose first character (after white space and a byte-order mark) is "{" is read as a JSON
// export instead, each login through the same rules as a row: Bitwarden's unencrypted export
// ({"items":[…]}; items of type 1 with name, notes, login.username, login.password, login.totp and
// the first of login.uris[].uri; other items are not rows) and ombrel's own ({"entries":[…]} with
// title, username, password, url, notes, totp). It throws FormatError("Encrypted export") when
// "encrypted" is anything but false, and FormatError("Not a JSON export") for invalid JSON or
// neither form.
//
// Throws FormatError("Empty file") when there are no rows, FormatError("No password column") when the
// header names no password column and FormatError("Too many entries") above kMaxImportEntries.
// Synchronous, any thread. Memory stays within the text plus the new entries: rows are processed one
// at a time and only the cells used are kept.
[[nodiscard]] ImportPreview previewImport(const QString& text, const QList<Entry>& existingEntries, Micros now);

} // namespace ombrel
