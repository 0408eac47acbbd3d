#pragma once

#include "app/WindowLayer.h"

#include <array>

#include "filter/Conditions.h"

class FilteredLineEdit;
class PictureListView;
class PreviewBox;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// One filter condition's three controls: its check box, its comparison and its value box.
struct ConditionControls {
    Measure measure = Measure::Width;
    QCheckBox* tick = nullptr;
    QComboBox* comparison = nullptr;
    FilteredLineEdit* value = nullptr;
};

// The window's controls, named as its layout names them. The window hands them out only as a
// const view: a control can be clicked or read through it, never replaced.
struct WindowControls {
    QLabel* 标签1 = nullptr;
    FilteredLineEdit* 编辑框_图片路径 = nullptr;
    QPushButton* 浏览图片 = nullptr;
    QGroupBox* 分组框1 = nullptr;
    PictureListView* 图片列表 = nullptr;
    PreviewBox* 图片框1 = nullptr;
    QPushButton* 按钮_重新获取图片列表 = nullptr;
    QPushButton* 按钮_筛选图片 = nullptr;
    QGroupBox* 分组框3 = nullptr;
    QCheckBox* 选择框1 = nullptr;
    QCheckBox* 选择框2 = nullptr;
    QCheckBox* 选择框3 = nullptr;
    QCheckBox* 选择框4 = nullptr;
    QComboBox* 组合框1 = nullptr;
    QComboBox* 组合框2 = nullptr;
    QComboBox* 组合框3 = nullptr;
    QComboBox* 组合框4 = nullptr;
    FilteredLineEdit* 编辑框_宽度 = nullptr;
    FilteredLineEdit* 编辑框_高度 = nullptr;
    FilteredLineEdit* 编辑框_宽高比 = nullptr;
    FilteredLineEdit* 编辑框_文件大小 = nullptr;
    QLabel* 标签2 = nullptr;
    QLabel* 标签3 = nullptr;
    QLabel* 标签4 = nullptr;
    QGroupBox* 分组框4 = nullptr;
    QRadioButton* 单选框1 = nullptr;
    QRadioButton* 单选框2 = nullptr;
    QRadioButton* 单选框3 = nullptr;
    QRadioButton* 单选框4 = nullptr;
    FilteredLineEdit* 编辑框_改名 = nullptr;
    QPushButton* 按钮_执行 = nullptr;

    // The four conditions in the order width, height, aspect ratio, file size.
    std::array<ConditionControls, 4> conditions{};
};
