/*
 * Holds the window's program and reports every change to attached views with Qt's begin/end
 * notifications. Append and remove each report one row, and replace resets the whole model. Index
 * hands out only top-level, column-0 indexes inside the program. rowCount is 0 under any valid
 * parent, which keeps the list flat. Data produces text for the display role only.
 */
#include "program_list_model.h"

#include <utility>

namespace manipulator_desk {

void ProgramListModel::append(manipulator_sdk::Step step) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_program.push_back(std::move(step));
    endInsertRows();
}

void ProgramListModel::remove(int row) {
    // An out-of-range row returns before beginRemoveRows, so views get no notification for it.
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    m_program.erase(m_program.begin() + row);
    endRemoveRows();
}

void ProgramListModel::replace(manipulator_sdk::Program program) {
    beginResetModel();
    m_program = std::move(program);
    endResetModel();
}

QModelIndex ProgramListModel::index(int row, int column, const QModelIndex& parent) const {
    // Any other row, column or parent gives an invalid index.
    const bool held = row >= 0 && std::size_t(row) < m_program.size() && column == 0 && !parent.isValid();
    return held ? createIndex(row, column) : QModelIndex();
}

int ProgramListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_program.size());
}

QVariant ProgramListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    return QString::fromStdString(manipulator_sdk::to_string(m_program[std::size_t(index.row())]));
}

}  // namespace manipulator_desk
