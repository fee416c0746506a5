# Mutation smoke run: the fixed set of planted faults of scripts/mutants.sh
# (each one planted in a copy of its file, libhalcore.so linked again in
# build-mutants/ from the native tree's objects, the native sweeps run on
# it), with the fault sweep on the built-in machine; every planted fault must
# be caught by the guard-byte or the fault sweep.
# scripts/mutants.sh without --ci runs the fault sweep on every machine.
exec sh "$ROOT/scripts/mutants.sh" --ci
