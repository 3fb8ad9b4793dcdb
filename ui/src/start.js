// Runs once every file above has defined its functions.
startShell();
