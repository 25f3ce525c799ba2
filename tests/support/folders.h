#pragma once

// Each test program runs in folders of its own: HOME, the XDG folders and
// the installation folder (QBP_HOME) point into one temporary folder made
// before the first test, so no test reads or writes the user's own files.

#include <QString>

namespace qbptest {

// Makes the folders and points the environment at them; children started
// by the tests inherit it. Returns the folder that holds them all.
QString isolateUserFolders();
// That folder (empty before isolateUserFolders()).
QString userFoldersRoot();

} // namespace qbptest
