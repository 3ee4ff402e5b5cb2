// Runs in every test file of the browser suite: each test ends by checking its pages' trap.
import { afterEach } from "vitest";
import { closeOpenedPages } from "./browser";

afterEach(closeOpenedPages);
