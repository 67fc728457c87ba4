// Stands in for the file subsystem until it is built.
