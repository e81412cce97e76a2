# One copy of Core per program. A target that links a shared k_library (whose
# Core is libKCore.so) and also any <library>_internals (which carries Core's
# object files) would hold two copies of Core, each with its own per-thread
# error record and its own type registry; it may even link while the linker
# drops the unused shared library, and break when it no longer does. So
# configuring fails for any such target, wherever it is declared. Include this
# at the end of the top-level CMakeLists.txt, after every target exists.

# Sets <out_var> to the targets that <item> brings to whoever links it:
# itself and, through INTERFACE_LINK_LIBRARIES, everything it passes on.
# $<LINK_ONLY:x> counts as x; other generator expressions, directory markers
# (::@...) and plain library names bring nothing. Each target's answer is
# kept in a global property, so every target is walked once.
function(k_link_closure item out_var)
  if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
    set(item ${CMAKE_MATCH_1})
  endif()
  if(item MATCHES "^(\\$<|::@)" OR NOT TARGET ${item})
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  get_target_property(aliased ${item} ALIASED_TARGET)
  if(aliased)
    set(item ${aliased})
  endif()
  get_property(known GLOBAL PROPERTY K_LINK_CLOSURE_${item} SET)
  if(known)
    get_property(closure GLOBAL PROPERTY K_LINK_CLOSURE_${item})
    set(${out_var} ${closure} PARENT_SCOPE)
    return()
  endif()
  # A cycle back to this target brings nothing more.
  set_property(GLOBAL PROPERTY K_LINK_CLOSURE_${item} ${item})
  set(closure ${item})
  get_target_property(passed ${item} INTERFACE_LINK_LIBRARIES)
  if(passed)
    foreach(next IN LISTS passed)
      k_link_closure(${next} more)
      list(APPEND closure ${more})
    endforeach()
  endif()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY K_LINK_CLOSURE_${item} ${closure})
  set(${out_var} ${closure} PARENT_SCOPE)
endfunction()

# The build-system targets of <dir> and of every directory below it.
function(k_targets_below dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    k_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

function(k_check_one_core_per_program)
  get_property(shared_libraries GLOBAL PROPERTY K_LIBRARIES)
  k_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(faults)
  foreach(target IN LISTS targets)
    set(closure)
    get_target_property(type ${target} TYPE)
    set(direct)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
    endif()
    get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS direct passed)
      if(item)
        k_link_closure(${item} more)
        list(APPEND closure ${more})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES closure)
    set(shared)
    set(internals)
    foreach(linked IN LISTS closure)
      if(linked IN_LIST shared_libraries)
        list(APPEND shared ${linked})
      elseif(linked MATCHES "_internals$")
        list(APPEND internals ${linked})
      endif()
    endforeach()
    if(shared AND internals)
      list(JOIN shared ", " shared_text)
      list(JOIN internals ", " internals_text)
      string(APPEND faults "\n  ${target}: the shared ${shared_text} together with ${internals_text}")
    endif()
  endforeach()
  if(faults)
    message(FATAL_ERROR "These targets would hold two copies of Core (link the _internals targets only, "
                        "or the shared libraries only):${faults}")
  endif()
endfunction()

k_check_one_core_per_program()
