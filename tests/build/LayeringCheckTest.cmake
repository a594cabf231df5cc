# The layering check over folders planted here, one folder per case, each checked as the configuration checks
# app/engine, in a cmake process of its own (a refusal is a fatal error there).
#   cmake -DMODULE=<ZembrakLayering.cmake> -DWORK=<scratch folder> -DQT_GUI_DIR=<dir> -DQT_WIDGETS_DIR=<dir> \
#         -P LayeringCheckTest.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")

# plant(<case> <file> <text>): a file of the case's folder.
function(plant case file text)
    file(WRITE "${WORK}/${case}/${file}" "${text}")
endfunction()

# expect(<case> <refusal>): the check over the case's folder passes when <refusal> is "", else it fails and says
# <refusal> after the folder's path.
function(expect case refusal)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" "-DZEMBRAK_LAYERING_FOLDER=${WORK}/${case}" "-DZEMBRAK_QT_GUI_DIR=${QT_GUI_DIR}"
            "-DZEMBRAK_QT_WIDGETS_DIR=${QT_WIDGETS_DIR}" -P "${MODULE}"
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(refusal STREQUAL "")
        if(NOT rc EQUAL 0)
            message(SEND_ERROR "${case}: refused, where it should pass:\n${err}")
        endif()
        return()
    endif()
    # CMake wraps a message's lines: runs of blanks compare as one space.
    string(REGEX REPLACE "[ \t\r\n]+" " " said "${err}")
    string(REGEX REPLACE "[ \t\r\n]+" " " wanted "${WORK}/${case}/${refusal}")
    string(FIND "${said}" "${wanted}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
        message(SEND_ERROR "${case}: should be refused with\n  ${wanted}\nbut exited ${rc} with:\n${err}")
    endif()
endfunction()

# Qt Core, Qt Gui's value types, windows in words, and names that only contain a widget's name: all allowed.
plant(clean engine/settings/Clean.h [=[#pragma once
// What the window's camera choice shows; the engine never sees the window itself.
#include <QObject>
#include <QtCore/QString>
class QImage;
class MyQWidget;
struct Shown {
    QImage* picture = nullptr;
    int QComboBoxIndex = 0;
};
]=])
plant(clean engine/settings/Clean.cpp [=[#include "settings/Clean.h"
]=])
expect(clean "")

# A widget type in a header: as a parameter, or forward-declared in a folder further down.
plant(parameter engine/settings/View.h [=[#pragma once
class View {
public:
    void fill(QComboBox* box);
};
]=])
expect(parameter "engine/settings/View.h names the widget type QComboBox: only app/windows may use Qt Widgets")

plant(declaration engine/alerts/deeper/Forward.h [=[#pragma once
class QWidget;
]=])
expect(declaration "engine/alerts/deeper/Forward.h names the widget type QWidget")

# Includes of Widgets and Gui headers, in sources and headers, in every spelling the preprocessor takes.
plant(widgets_include engine/Window.cpp [=[#include <QPushButton>
]=])
expect(widgets_include "engine/Window.cpp includes <QPushButton>: only app/windows may use Qt Gui or Qt Widgets")

plant(module_path engine/Window.h [=[#pragma once
#  include <QtWidgets/QLabel>
]=])
expect(module_path "engine/Window.h includes <QtWidgets/QLabel>")

plant(gui_include engine/Picture.cpp [=[#include "QImage"
]=])
expect(gui_include "engine/Picture.cpp includes <QImage>")
