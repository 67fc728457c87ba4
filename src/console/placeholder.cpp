// Stands in for the console until it is built.
