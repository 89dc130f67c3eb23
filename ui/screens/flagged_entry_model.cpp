/*
 * Serves flagged entries to a view, turning a row's issue set into labels on request, and takes
 * new rows through replaceRows, which signals the differences.
 */
#include "ui/screens/flagged_entry_model.h"

#include "ui/shell/list_rows.h"
#include "ui/shell/user_texts.h"

#include <QVariantList>
#include <QVariantMap>

#include <utility>

namespace ombrel {

FlaggedEntryModel::FlaggedEntryModel(QObject* parent) : QAbstractListModel(parent) {}

int FlaggedEntryModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, as in any flat Qt list.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FlaggedEntryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case TitleRole:
        return row.title;
    case UsernameRole:
        return row.username;
    case PillsRole: {
        // The delegate gets plain maps and needs no knowledge of Issue: a row that is weak and old
        // yields two pills, and just the old one has warning set to true.
        QVariantList pills;
        for (Issue issue : row.issues.toList())
            pills.append(QVariantMap{{QStringLiteral("text"), issueLabel(issue)},
                                     {QStringLiteral("warning"), issue == Issue::old}});
        return pills;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> FlaggedEntryModel::roleNames() const
{
    return {{IdRole, "entryId"}, {TitleRole, "title"}, {UsernameRole, "username"}, {PillsRole, "pills"}};
}

void FlaggedEntryModel::setRows(QList<Row> rows)
{
    replaceRows(*this, m_rows, std::move(rows));
}

} // namespace ombrel
