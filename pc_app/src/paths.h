#pragma once
// Where the desk finds its data files: pc_app/ of the source tree when it runs from a build
// tree, the installed share directory in the packaged form. The two are told apart at each call.

#include <QString>
#include <QStringList>

namespace manipulator_desk {

// The data directory.
QString base_dir();

// The data directory joined with `parts` in order; a part may hold several "/"-separated
// components. Not made absolute, and not tested for existence.
QString resource(const QStringList& parts);

// The calibration file of the library: under the data directory in the packaged form, the
// library's own copy in the source tree otherwise.
QString calibration_file();

}  // namespace manipulator_desk
