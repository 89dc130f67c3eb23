#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace ombrel {

namespace list_rows_detail {

// Up to this many rows more or fewer, and this many runs of removed or inserted rows, the block that
// changed is replaced row by row; beyond, as one block (a search that hides thousands of rows).
constexpr qsizetype kFewRows = 64;
constexpr qsizetype kMaxRuns = 64;

// Which of the values (-1: none) belong to one longest strictly increasing subsequence.
inline std::vector<bool> longestIncreasing(const std::vector<qsizetype>& values)
{
    // tails[k]: the position of the smallest last value of an increasing run of length k + 1.
    std::vector<qsizetype> tails;
    std::vector<qsizetype> before(values.size(), -1);
    for (qsizetype i = 0; i < qsizetype(values.size()); ++i) {
        if (values[i] < 0)
            continue;
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](qsizetype position, qsizetype value) { return values[position] < value; });
        if (at != tails.begin())
            before[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> in(values.size(), false);
    for (qsizetype i = tails.empty() ? -1 : tails.back(); i >= 0; i = before[i])
        in[i] = true;
    return in;
}

// Which rows stay when current's rows [from, from + oldCount) become rows' [from, from + newCount)
// with as few removals and insertions as the ids allow: the old rows that keep their order (stays, by
// old position) and where they are in the new rows (kept, by new position). None when that would take
// more than kMaxRuns runs of removed or inserted rows.
struct RowPlan {
    std::vector<bool> stays;
    std::vector<bool> kept;
};

template <class Row>
std::optional<RowPlan> planRowByRow(const QList<Row>& current, const QList<Row>& rows, qsizetype from,
                                    qsizetype oldCount, qsizetype newCount)
{
    QHash<QString, qsizetype> newIndex;
    newIndex.reserve(newCount);
    for (qsizetype j = 0; j < newCount; ++j)
        newIndex.insert(rows[from + j].id, j);
    std::vector<qsizetype> target(oldCount);
    for (qsizetype i = 0; i < oldCount; ++i) {
        const auto found = newIndex.constFind(current[from + i].id);
        target[i] = found == newIndex.cend() ? -1 : *found;
    }
    RowPlan plan{longestIncreasing(target), std::vector<bool>(newCount, false)};
    qsizetype runs = 0;
    for (qsizetype i = 0; i < oldCount; ++i) {
        if (plan.stays[i])
            plan.kept[target[i]] = true;
        else if (i == 0 || plan.stays[i - 1])
            ++runs;
    }
    for (qsizetype j = 0; j < newCount; ++j) {
        if (!plan.kept[j] && (j == 0 || plan.kept[j - 1]))
            ++runs;
    }
    if (runs > kMaxRuns)
        return std::nullopt;
    return plan;
}

} // namespace list_rows_detail

// Replaces a list model's rows (each with a unique `id` and operator==) and tells the view only what
// changed: the rows kept at both ends (same ids in the same order) stay; between them, when few rows
// come or go (an edit, another writer's changes merged in), every row that keeps its place stays too
// and only the others are removed and inserted; otherwise a block of up to kFewRows rows is removed
// and inserted as a whole, and a larger change (a search that hides or brings back many rows) resets
// the model. Kept rows whose other members changed are announced as changed. A view keeps its
// delegates and scroll position through all but the reset. The model declares this function a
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
    std::optional<list_rows_detail::RowPlan> plan;
    if (removed > 0 && inserted > 0 && std::abs(removed - inserted) <= list_rows_detail::kFewRows)
        plan = list_rows_detail::planRowByRow(current, rows, head, removed, inserted);
    if (plan) {
        // Removed from the back, so that the rows before each run keep their indices.
        for (qsizetype end = removed; end > 0;) {
            if (plan->stays[end - 1]) {
                --end;
                continue;
            }
            qsizetype begin = end - 1;
            while (begin > 0 && !plan->stays[begin - 1])
                --begin;
            model.beginRemoveRows({}, int(head + begin), int(head + end - 1));
            current.remove(head + begin, end - begin);
            model.endRemoveRows();
            end = begin;
        }
        // The rows left are in their new order; each inserted run goes where it stands in rows.
        for (qsizetype j = 0; j < inserted;) {
            const qsizetype at = head + j;
            if (plan->kept[j]) {
                if (!(current[at] == rows[at]))
                    changed.append(int(at));
                ++j;
                continue;
            }
            qsizetype end = j + 1;
            while (end < inserted && !plan->kept[end])
                ++end;
            model.beginInsertRows({}, int(at), int(head + end - 1));
            current.insert(at, end - j, Row{});
            std::move(rows.begin() + at, rows.begin() + head + end, current.begin() + at);
            model.endInsertRows();
            j = end;
        }
    } else if (removed + inserted > list_rows_detail::kFewRows) {
        // A list view told of a large insertion in front of rows it keeps builds a delegate for
        // each inserted row (an erased search: hundreds to thousands, for a second or more); after
        // a reset it builds the rows it shows.
        model.beginResetModel();
        current = std::move(rows);
        model.endResetModel();
        return;
    } else {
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
    }
    for (int row : changed) {
        current[row] = rows[row];
        Q_EMIT model.dataChanged(model.index(row), model.index(row));
    }
}

} // namespace ombrel
