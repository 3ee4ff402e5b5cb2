import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setInvoke } from "../bindings";
import { VersionLine } from "./VersionLine";

afterEach(() => {
  setInvoke(() => Promise.reject(new Error("no fake bridge installed")));
});

describe("VersionLine", () => {
  it("shows the version the native side answers", async () => {
    setInvoke(async (cmd) => (cmd === "app_version" ? "0.0.2" : null));
    render(<VersionLine />);
    expect(await screen.findByText("0.0.2")).toBeTruthy();
    expect(screen.getByLabelText("Versión de la aplicación").textContent).toBe("0.0.2");
  });

  it("says the version is not available when the call fails", async () => {
    setInvoke(() => Promise.reject({ kind: "unexpected", message: "x" }));
    render(<VersionLine />);
    expect(await screen.findByText("no disponible")).toBeTruthy();
  });
});
