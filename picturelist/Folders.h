#pragma once

#include <optional>
#include <string_view>

#include <QList>
#include <QUrl>

#include "text/Text.h"

// The folder an absolute path names, as a text without "." steps, doubled or trailing "/"
// (the root stays "/"); ".." steps are resolved too unless a link makes that name another
// folder. Nothing when the path names no folder or is not UTF-8.
std::optional<Text> NamedFolder(std::string_view absolutePath);

// True for a file URL of this machine: no host, or "localhost".
bool IsLocalUrl(const QUrl& url);

// The folder a drop names: its first local file or folder, a folder itself and a file by the
// folder it is in. Nothing when the drop holds no local path to an existing file or folder.
std::optional<Text> DroppedFolder(const QList<QUrl>& urls);
