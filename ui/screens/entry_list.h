#pragma once

#include "core/vault/entry.h"
#include "ui/shell/app_export.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// The rows of the entry list: what a tile shows of each visible entry (never a password). Replacing
// the rows tells the view only what changed, so an edit, a favourite or a deletion keeps the scroll
// position and the tiles that did not change.
class OMBREL_APP_EXPORT EntryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by HomeScreenModel")

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, SubtitleRole, FavoriteRole };

    struct Row {
        QString id;
        QString title;
        QString subtitle; // the username, else the web address's domain, else empty
        bool favorite = false;

        bool operator==(const Row&) const = default;
    };

    explicit EntryListModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] static Row rowOf(const Entry& entry);
    // Takes the new rows: the unchanged rows at both ends stay, the block between is removed and
    // inserted, and rows at the ends whose texts changed are announced as changed.
    void setRows(QList<Row> rows);
    // replaceRows calls the protected row signals.
    template <class Model, class Item>
    friend void replaceRows(Model& model, QList<Item>& current, QList<Item> rows);
    [[nodiscard]] const QList<Row>& rows() const { return m_rows; }

private:
    QList<Row> m_rows;
};

} // namespace ombrel
