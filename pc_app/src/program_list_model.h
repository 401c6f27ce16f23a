#pragma once
// The window's program and its rows in the program list: one row per step, showing the step's
// one-line text form. A row's text is made when a view asks for it, that is for the rows on
// screen, so a long program costs the list nothing per step; a capture or a removal changes one
// row and leaves the others as they are.

#include <QAbstractListModel>

#include "manipulator_sdk/program.h"

namespace manipulator_desk {

class ProgramListModel final : public QAbstractListModel {
public:
    explicit ProgramListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    const manipulator_sdk::Program& program() const { return m_program; }

    // Adds `step` as the last row.
    void append(manipulator_sdk::Step step);
    // Deletes the step of `row`; a row that holds no step is left alone.
    void remove(int row);
    // Replaces the whole program, every row with it.
    void replace(manipulator_sdk::Program program);

    // The view lays out every row again after each change and asks for each row's index then.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    manipulator_sdk::Program m_program;
};

}  // namespace manipulator_desk
