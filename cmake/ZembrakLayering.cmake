# The app's layering: only app/windows may reach Qt Gui or Qt Widgets. The engine and the headless runner link Qt
# Core alone, yet Qt's common include folder would let them compile an include of a Gui or Widgets header, and a
# header can name a widget type (`class QComboBox;`) without including anything. So the configuration stops on
#   - an include of a Qt Gui or Qt Widgets header, in any file of the folder, and
#   - a Qt Widgets name as a whole word in a header of the folder, in code and comments alike.
# Both lists come from the installed Qt's include folders (a Widgets header is named after its class: QComboBox),
# never from names typed here. Qt Gui's names stay allowed in words: its value types (QImage, QColor) are no
# widgets, and including any of its headers is refused already.
#
#   zembrak_qt_module_include_dir(<out> <Gui|Widgets>)
#       The folder of a Qt module's own headers, taken from its imported target.
#   zembrak_forbid_widget_headers(<folder> <QtGui include folder> <QtWidgets include folder>)
#       The check over every .h and .cpp under <folder>; a fatal error naming the file and what it uses.
#
# The check also runs as a script, for its own test:
#   cmake -DZEMBRAK_LAYERING_FOLDER=<folder> -DZEMBRAK_QT_GUI_DIR=<dir> -DZEMBRAK_QT_WIDGETS_DIR=<dir> \
#         -P ZembrakLayering.cmake
include_guard(GLOBAL)
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25) # the project's policies, as when the project includes this file
endif()

function(zembrak_qt_module_include_dir out module)
    get_target_property(dirs Qt6::${module} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir ${dirs})
        if(dir MATCHES "Qt${module}$" AND IS_DIRECTORY "${dir}")
            set(${out} "${dir}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "Qt6::${module} names no folder of its own headers: the layering check cannot list them")
endfunction()

function(zembrak_forbid_widget_headers folder gui_dir widgets_dir)
    set(forbidden "")
    foreach(dir "${gui_dir}" "${widgets_dir}")
        file(GLOB headers RELATIVE "${dir}" "${dir}/Q*")
        list(APPEND forbidden ${headers})
    endforeach()
    file(GLOB widget_names RELATIVE "${widgets_dir}" "${widgets_dir}/Q*")
    list(FILTER widget_names INCLUDE REGEX "^Q[A-Z][A-Za-z0-9]*$")
    if(NOT widget_names)
        message(FATAL_ERROR "${widgets_dir} holds no Qt Widgets headers: the layering check has no names to refuse")
    endif()

    set(configure_depends CONFIGURE_DEPENDS)
    if(CMAKE_SCRIPT_MODE_FILE)
        set(configure_depends "")
    endif()
    file(GLOB_RECURSE sources ${configure_depends} "${folder}/*.cpp" "${folder}/*.h")
    foreach(source ${sources})
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" header "${line}")
            if(header MATCHES "^Qt(Gui|Widgets)(/|$)" OR header IN_LIST forbidden)
                message(FATAL_ERROR "${source} includes <${header}>: only app/windows may use Qt Gui or Qt Widgets")
            endif()
        endforeach()
        if(source MATCHES "\\.h$")
            # Each match is a whole word: the longest run of name characters from where the last one ended.
            file(READ "${source}" text)
            string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" words "${text}")
            list(FILTER words INCLUDE REGEX "^Q[A-Z]")
            list(REMOVE_DUPLICATES words)
            foreach(word ${words})
                if(word IN_LIST widget_names)
                    message(FATAL_ERROR "${source} names the widget type ${word}: only app/windows may use Qt Widgets")
                endif()
            endforeach()
        endif()
    endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ZEMBRAK_LAYERING_FOLDER)
    zembrak_forbid_widget_headers("${ZEMBRAK_LAYERING_FOLDER}" "${ZEMBRAK_QT_GUI_DIR}" "${ZEMBRAK_QT_WIDGETS_DIR}")
endif()
