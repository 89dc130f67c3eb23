/*
 * Gives a bare editor model with two public fields, read through isNew() and result(); no method
 * here changes them, so whoever holds the model sets them directly.
 */
#pragma once
// TEMPORARY STUB (replaced by the editor branch)
#include "core/vault/entry.h"
#include "ui/app_export.h"
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>
namespace ombrel {
class OMBREL_APP_EXPORT EntryEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit EntryEditorModel(QObject* parent = nullptr) : QObject(parent) {}
    [[nodiscard]] bool isNew() const { return m_isNew; }
    [[nodiscard]] std::optional<Entry> result() const { return m_result; }
    bool m_isNew = true;
    std::optional<Entry> m_result;
};
} // namespace ombrel
