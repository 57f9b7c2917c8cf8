# The program's version, in one place: the project, the version resource, --version, the packages.
set(TAMRICK_VERSION 1.0.0.0)
