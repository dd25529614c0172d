# The packages game developers install, made from this Linux build and the
# Windows (MinGW) build by packaging/pack.py into ${PROJECT_BINARY_DIR}/packages:
#   package_wheel   kestrabar-<version>-py3-none-linux_x86_64.whl  (Linux only)
#   package_nuget   KestrabarVR.<version>.nupkg
#   package_unity   KestrabarVR-Unity-<version>.tgz
#   package_unreal  KestrabarVR-Unreal-<version>.zip
#   packages        all four
# The last three take the Windows DLLs from KVR_WINDOWS_BUILD_DIR, by default
# the clang build whose PDB files ship beside them (build it first:
# cmake --preset mingw-pdb && cmake --build --preset mingw-pdb).
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_FOUND)
  message(STATUS "No Python 3: the package targets are not defined")
  return()
endif()
set(KVR_WINDOWS_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/mingw-pdb CACHE PATH
    "The MinGW build whose DLLs go into the NuGet, Unity and Unreal packages")
set(KVR_PACKAGE_DIR ${PROJECT_BINARY_DIR}/packages)
set(kvr_stage ${KVR_PACKAGE_DIR}/stage)
set(kvr_pack ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/pack.py)
set(kvr_pack_common --stage ${kvr_stage} --version ${PROJECT_VERSION} --out ${KVR_PACKAGE_DIR})

# The Linux files every package takes, stripped, as the SDK installs them.
add_custom_target(kvr_package_stage
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kvr_stage}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${kvr_stage} --strip >/dev/null
  COMMENT "Staging the Linux SDK for the packages")
add_dependencies(kvr_package_stage ${kvr_sdk_libraries})
foreach(tool kestrabar kestrabar-companion)
  if(TARGET ${tool})
    add_dependencies(kvr_package_stage ${tool})
  endif()
endforeach()

add_custom_target(package_wheel COMMAND ${kvr_pack} wheel ${kvr_pack_common}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/pack.py COMMENT "Python wheel")
add_dependencies(package_wheel kvr_package_stage)

# The C# binding as an assembly for the NuGet package, compiled by Mono's
# compiler against the base library every .NET profile resolves.
find_program(KVR_MCS mcs)
if(KVR_MCS)
  set(kvr_assembly ${KVR_PACKAGE_DIR}/assembly/KestrabarVR.dll)
  add_custom_command(OUTPUT ${kvr_assembly}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KVR_PACKAGE_DIR}/assembly
    COMMAND ${KVR_MCS} -nologo -warnaserror -unsafe -optimize -target:library -deterministic -nowarn:1591
            -doc:${KVR_PACKAGE_DIR}/assembly/KestrabarVR.xml -out:${kvr_assembly}
            ${PROJECT_SOURCE_DIR}/bindings/csharp/KestrabarVR.cs
            ${PROJECT_BINARY_DIR}/packages/AssemblyInfo.cs
    DEPENDS ${PROJECT_SOURCE_DIR}/bindings/csharp/KestrabarVR.cs ${PROJECT_BINARY_DIR}/packages/AssemblyInfo.cs
    COMMENT "Compiling KestrabarVR.dll (the C# binding) with mcs")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/nuget/AssemblyInfo.cs.in
                 ${PROJECT_BINARY_DIR}/packages/AssemblyInfo.cs @ONLY)
  add_custom_target(package_nuget
    COMMAND ${kvr_pack} nuget ${kvr_pack_common} --windows ${KVR_WINDOWS_BUILD_DIR} --assembly ${kvr_assembly}
    DEPENDS ${kvr_assembly} COMMENT "NuGet package")
  add_dependencies(package_nuget kvr_package_stage)
endif()

foreach(kind unity unreal)
  add_custom_target(package_${kind}
    COMMAND ${kvr_pack} ${kind} ${kvr_pack_common} --windows ${KVR_WINDOWS_BUILD_DIR}
    COMMENT "${kind} package")
  add_dependencies(package_${kind} kvr_package_stage)
endforeach()

add_custom_target(packages)
foreach(kind wheel nuget unity unreal)
  if(TARGET package_${kind})
    add_dependencies(packages package_${kind})
  endif()
endforeach()
