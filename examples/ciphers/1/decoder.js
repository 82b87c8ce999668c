// Adds a small shift decoder to the puzzle page: a number box and the
// decoded text, updated as the number changes.
(function () {
  const host = document.getElementById("caesar-decoder");
  if (!host) return;
  const label = document.createElement("label");
  label.textContent = "Shift back by ";
  const shift = document.createElement("input");
  shift.type = "number";
  shift.min = "0";
  shift.max = "25";
  shift.value = "0";
  shift.id = "caesar-shift";
  label.appendChild(shift);
  const out = document.createElement("p");
  out.id = "caesar-output";
  function decode() {
    const n = ((Number(shift.value) % 26) + 26) % 26;
    out.textContent = "SXCCOH".replace(/[A-Z]/g, (c) =>
      String.fromCharCode(((c.charCodeAt(0) - 65 - n + 26) % 26) + 65));
  }
  shift.addEventListener("input", decode);
  host.append(label, out);
  decode();
})();
