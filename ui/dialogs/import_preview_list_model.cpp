/*
 * Serves a flat, read-only list of logins to a QML view, which reads rows through the two named
 * roles; setEntries() swaps the whole list at once.
 */
#include "ui/dialogs/import_preview_list_model.h"

#include <utility>

namespace ombrel {

ImportPreviewListModel::ImportPreviewListModel(QObject* parent) : QAbstractListModel(parent) {}

int ImportPreviewListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ImportPreviewListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry& entry = m_entries.at(index.row());
    switch (role) {
    case TitleRole:
        return entry.title();
    case UsernameRole:
        return entry.username();
    default:
        return {};
    }
}

QHash<int, QByteArray> ImportPreviewListModel::roleNames() const
{
    return {{TitleRole, "title"}, {UsernameRole, "username"}};
}

void ImportPreviewListModel::setEntries(QList<Entry> entries)
{
    // The swap must lie between the two reset calls, so that views drop their old rows and indexes
    // and ask again.
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

} // namespace ombrel
