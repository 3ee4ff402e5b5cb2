// Harness page with the main window's stylesheet.
import "../../src/styles/main.css";
import "./harness";
