// Harness page with the popup window's stylesheet.
import "../../src/popup/popup.css";
import "./harness";
