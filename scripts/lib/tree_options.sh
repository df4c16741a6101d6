# Sourced by scripts/setup, scripts/test and scripts/lib/sanitize_tree.sh: what every tree they build
# shares. The module's build (pyproject.toml reads CC, CXX and VELMOR_WERROR from the environment)
# and the plain test tree name the same compilers, $CC and $CXX or else cc and c++, and the same
# options: the compiler cache keys on the compiler's name and the command line, so whichever tree
# is built second takes the first one's objects. A warning in the project's code fails the build
# (VELMOR_WERROR=OFF keeps warnings as warnings).
export VELMOR_WERROR=${VELMOR_WERROR:-ON}
plain_tree_options=(-DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="${CXX:-c++}" -DVELMOR_WERROR="$VELMOR_WERROR")
