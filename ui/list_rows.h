#pragma once

#include <QAbstractListModel>
#include <QList>

#include <iterator>
#include <utility>

namespace ombrel {

// Replaces a list model's rows (each with an `id` and operator==) and tells the view only what
// changed: the rows kept at both ends (same ids in the same order) stay, the block between them is
// removed and inserted, and kept rows whose other members changed are announced as changed. A view
// keeps its delegates and scroll position through an edit. The model declares this function a
// friend, as it calls the model's protected row signals.
template <class Model, class Row>
void replaceRows(Model& model, QList<Row>& current, QList<Row> rows)
{
    const auto sameId = [](const Row& a, const Row& b) { return a.id == b.id; };
    const qsizetype oldCount = current.size();
    const qsizetype newCount = rows.size();
    qsizetype head = 0;
    while (head < oldCount && head < newCount && sameId(current[head], rows[head]))
        ++head;
    qsizetype tail = 0;
    while (tail < oldCount - head && tail < newCount - head &&
           sameId(current[oldCount - 1 - tail], rows[newCount - 1 - tail]))
        ++tail;

    // Rows kept at both ends whose texts changed.
    QList<int> changed;
    for (qsizetype i = 0; i < head; ++i) {
        if (!(current[i] == rows[i]))
            changed.append(int(i));
    }
    for (qsizetype i = 0; i < tail; ++i) {
        if (!(current[oldCount - 1 - i] == rows[newCount - 1 - i]))
            changed.append(int(newCount - 1 - i));
    }

    const qsizetype removed = oldCount - head - tail;
    const qsizetype inserted = newCount - head - tail;
    if (removed > 0) {
        model.beginRemoveRows({}, int(head), int(head + removed - 1));
        current.remove(head, removed);
        model.endRemoveRows();
    }
    if (inserted > 0) {
        model.beginInsertRows({}, int(head), int(head + inserted - 1));
        current.insert(head, inserted, Row{});
        std::move(rows.begin() + head, rows.begin() + head + inserted, current.begin() + head);
        model.endInsertRows();
    }
    for (int row : changed) {
        current[row] = rows[row];
        Q_EMIT model.dataChanged(model.index(row), model.index(row));
    }
}

} // namespace ombrel
