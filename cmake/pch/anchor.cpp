// A precompiled header needs a target to be built in; this empty unit is that target's only source.
