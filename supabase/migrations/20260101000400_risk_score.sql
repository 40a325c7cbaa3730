-- risk-score: what a task's wording says it will let the agent do, for the person who runs it.
--
-- The rules are plain word patterns, so the same wording always gives the same answer and every
-- note can be traced to the words that raised it. Each rule that matches the instruction (any
-- letter case, whole words) adds one note {"access", "risk_level"}; the score is the sum of the
-- matched rules' weights, high 40, medium 20, low 10, capped at 100. No match: score 0, no notes.
--
--   access                          level   raised by words such as
--   Payments and billing            high    pay, buy, purchase, checkout, order (not "in order
--                                           to"), credit card, billing, invoice, subscribe,
--                                           donate, refund, transfer money
--   Deletes data                    high    delete, remove, erase, wipe, purge, trash,
--                                           unsubscribe, cancel my account/subscription
--   Account settings                high    password, two-factor/2FA, account/security/privacy
--                                           settings, change my e-mail/username/phone,
--                                           deactivate or close an account
--   Sends messages as you           medium  send, e-mail, message, reply, post, tweet, publish,
--                                           comment, DM, invite, forward, share
--   Personal information            medium  address, phone number, date of birth, passport,
--                                           social security, driver's licence, fill in a form
--   Downloads or uploads files      medium  download, upload, install, attach
--   Bookings and reservations       medium  book, booking, reserve, reservation, appointment
--   Uses your signed-in accounts    low     log in, sign in, my account, inbox, dashboard
--
-- The rules flag a mention, not an intent: "do not buy anything" still notes payments. That errs
-- towards telling the person who runs the task too much rather than too little.

create function public.risk_score(instruction text) returns jsonb
language sql immutable
set search_path = ''
as $$
  with rules (rank, access, risk_level, pattern) as (values
    (1, 'Payments and billing', 'high',
     '\m(pay|pays|paying|paid|payments?|purchases?|purchasing|buy|buying|checkout|check out|'
     || '(?<!in )orders?|ordering|credit card|debit card|card number|billing|invoices?|'
     || 'subscribe|subscriptions?|donate|donations?|refunds?|transfer (money|funds))\M'),
    (2, 'Deletes data', 'high',
     '\m(delete|deletes|deleting|remove|removes|removing|erase|wipe|purge|trash|unsubscribe|'
     || 'cancel (my |the )?(account|subscription|membership))\M'),
    (3, 'Account settings', 'high',
     '\m(passwords?|passcode|2fa|two-factor|two factor|(account|security|privacy) settings|'
     || 'change (my |the )?(e-?mail|username|phone)|deactivate|close (my |the )?account)\M'),
    (4, 'Sends messages as you', 'medium',
     '\m(send|sends|sending|e-?mails?|messages?|messaging|reply|replies|post|posts|posting|'
     || 'tweet|publish|comment|dm|invite|forward|share)\M'),
    (5, 'Personal information', 'medium',
     '\m(address|phone number|date of birth|birthday|passport|social security|ssn|'
     || 'driver''?s licen[cs]e|personal (details|information|info)|fill (in|out))\M'),
    (6, 'Downloads or uploads files', 'medium',
     '\m(download|downloads|upload|uploads|install|attach)\M'),
    (7, 'Bookings and reservations', 'medium',
     '\m(book|booking|reserve|reservations?|appointments?)\M'),
    (8, 'Uses your signed-in accounts', 'low',
     '\m(log ?in|login|sign ?in|my account|inbox|dashboard)\M')
  ),
  matched as (
    select rank, access, risk_level,
           case risk_level when 'high' then 40 when 'medium' then 20 else 10 end as weight
      from rules
     where coalesce(risk_score.instruction, '') ~* pattern
  )
  select jsonb_build_object(
           'score', least(100, coalesce(sum(weight), 0))::integer,
           'notes', coalesce(jsonb_agg(jsonb_build_object('access', access, 'risk_level', risk_level)
                                       order by rank), '[]'::jsonb))
    from matched
$$;

revoke all on function public.risk_score(text) from public, anon;
grant execute on function public.risk_score(text) to authenticated;
