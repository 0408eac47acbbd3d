#pragma once

// Lets screen readers read the picture list as a table whose cells each read as their row
// ("<name>，<size text> KB"). Installed once, by the first list made.
void InstallListAccessibility();
