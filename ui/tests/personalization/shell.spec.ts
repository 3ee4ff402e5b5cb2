// The three personalization views in the main page's shell: each sidebar entry shows its view,
// and a view opened again shows its cached list at once while it fetches anew.
import { expect, it } from "vitest";
import { openPage } from "../browser";
import { signedInShell } from "../pages/historyFixtures";
import { entry, rule, trait } from "./fixtures";

it("shows profile, dictionary and injections from the sidebar, cached on the way back", async () => {
  const { page: p, host } = await openPage("/index.html", {
    host: {
      answers: {
        ...signedInShell,
        get_settings: { error: { kind: "io", message: "x" } },
        history_list: { value: { items: [], next_before: null } },
        list_recording_dates: { value: [] },
        history_stats: { error: { kind: "no_network", message: "x" } },
        personalization_list_profile_traits: { value: [trait("t1", "Dicta por las mañanas.")] },
        personalization_list_dictionary: { value: [entry("e1", "Velnora")] },
        personalization_list_injections: { value: [rule("r1", "mi correo", "ana@example.com")] },
      },
    },
  });
  const nav = (name: string) => p.getByRole("navigation").getByRole("button", { name });
  await nav("Perfil").click();
  await expect.poll(() => p.locator("main h1").textContent()).toBe("Perfil");
  await expect.poll(() => p.locator(".trait-text").textContent()).toBe("Dicta por las mañanas.");
  await nav("Diccionario").click();
  await expect.poll(() => p.locator("main h1").textContent()).toBe("Diccionario");
  await expect.poll(() => p.locator(".entry-form").textContent()).toBe("Velnora");
  await nav("Inyecciones").click();
  await expect.poll(() => p.locator("main h1").textContent()).toBe("Inyecciones");
  await expect.poll(() => p.locator(".injection-keyword").textContent()).toBe("mi correo");
  // Back to the dictionary while its list is slow: the cached entries show at once.
  await host.answer("personalization_list_dictionary", { held: true });
  await nav("Diccionario").click();
  expect(await p.locator(".entry-form").textContent()).toBe("Velnora");
  expect(await p.getByText("Un segundo…").count()).toBe(0);
  await host.waitForCall("personalization_list_dictionary", 2);
});
