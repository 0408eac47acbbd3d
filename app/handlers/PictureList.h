#pragma once

#include "app/WindowLayer.h"

#include <QList>
#include <QUrl>

#include "text/Text.h"

class MainWindow;

// The folder of the pictures: the text of the path box, read afresh at every call. The folder
// browser leaves it ending in the folder separator; paths are built by plain concatenation.
Text PictureFolder(const MainWindow& w);

// Lets the user pick a folder through the window's dialogs: its path, or the empty text on
// cancel. The root comes back as "/", any other folder without a trailing separator.
Text BrowseForFolder(MainWindow& w, const Text& title);

// Click on "...": asks for the picture folder and uses it as UsePictureFolder does.
void ChoosePictureFolder(MainWindow& w);

// Makes folder the picture folder, stored with a trailing "/", and rescans: what a folder
// chosen with "..." leads to, and also a folder named at start-up or dropped onto the window.
void UsePictureFolder(MainWindow& w, const Text& folder);

// A drop onto the window: uses the folder it names as "..." would; ignores any other drop.
void ChooseDroppedFolder(MainWindow& w, const QList<QUrl>& urls);

// Rebuilds the list from the picture files of the picture folder, one row at a time with its
// size, letting the window repaint after each row. Stops at once when the window is closed.
void FillPictureList(MainWindow& w);

// Shows the picture in the file at path in the preview box; clears it when there is none.
void ShowPreview(MainWindow& w, const Text& path);

// Left click in the list: previews the selected row's file, or clears the preview when no row
// is selected.
void PreviewClickedRow(MainWindow& w);
