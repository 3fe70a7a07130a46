#pragma once
// Windows only: the call that puts a written temporary in place of an
// existing settings file, behind a seam so that tests can play the
// documented half-done failures of ReplaceFileW, which a real disk rarely
// shows.
#include <windows.h>

// As ReplaceFileW(replaced, replacement, no backup, ignore merge errors),
// last error included.
using ReplaceFileCall = BOOL (*)(const wchar_t* replaced, const wchar_t* replacement);

// The call the settings writes use from now on (null: ReplaceFileW); the
// previous one.
ReplaceFileCall SetReplaceFileCall(ReplaceFileCall call);
