/*
 * Serves the stored rows to a view through Qt's list model calls, while replaceRows swaps in new
 * rows and announces the differences through the model's own signals.
 */
#include "ui/screens/entry_list.h"

#include "ui/shell/list_rows.h"

#include <utility>

namespace ombrel {

EntryListModel::EntryListModel(QObject* parent) : QAbstractListModel(parent) {}

int EntryListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: Qt may ask for the children of a row too, and a row has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const
{
    // An index past the end gives an empty value instead of reaching at(), which requires a row in
    // range.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case TitleRole:
        return row.title;
    case SubtitleRole:
        return row.subtitle;
    case FavoriteRole:
        return row.favorite;
    default:
        return {};
    }
}

QHash<int, QByteArray> EntryListModel::roleNames() const
{
    return {{IdRole, "entryId"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}, {FavoriteRole, "favorite"}};
}

EntryListModel::Row EntryListModel::rowOf(const Entry& entry)
{
    return {entry.id(), entry.title(), entry.username().isEmpty() ? entry.domain() : entry.username(),
            entry.favorite()};
}

void EntryListModel::setRows(QList<Row> rows)
{
    replaceRows(*this, m_rows, std::move(rows));
}

} // namespace ombrel
