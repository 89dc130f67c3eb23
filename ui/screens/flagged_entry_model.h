#pragma once

#include "core/tools/health.h"
#include "ui/shell/app_export.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// The rows of the health view's list: one per flagged entry, most issues first. Replacing the rows
// tells the view only what changed, so an edit elsewhere keeps the scroll position and the rows.
class OMBREL_APP_EXPORT FlaggedEntryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by HealthViewModel")

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, UsernameRole, PillsRole };

    struct Row {
        QString id;
        QString title;
        QString username;
        IssueSet issues;

        bool operator==(const Row&) const = default;
    };

    explicit FlaggedEntryModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Takes the new rows: the unchanged rows at both ends stay, the block between is removed and
    // inserted, and rows at the ends whose texts or issues changed are announced as changed.
    void setRows(QList<Row> rows);
    // replaceRows calls the protected row signals.
    template <class Model, class Item>
    friend void replaceRows(Model& model, QList<Item>& current, QList<Item> rows);
    [[nodiscard]] const QList<Row>& rows() const { return m_rows; }

private:
    QList<Row> m_rows;
};

} // namespace ombrel
